/* The public header as strict C99, and the record layouts C callers see. */
#include "quorvel.h"

#include <stddef.h>
#include <stdio.h>

/* A negative array size fails the build where C99 has no _Static_assert. */
#define CHECK(name, cond) typedef char name[(cond) ? 1 : -1]

CHECK(att_obj_id, offsetof(att_record, obj_id) == 0);
CHECK(att_attr_index, offsetof(att_record, attr_index) == 4);
CHECK(att_name, offsetof(att_record, name) == 8);
CHECK(att_count, offsetof(att_record, count) == 264);
CHECK(att_number_type, offsetof(att_record, number_type) == 268);
CHECK(att_data, offsetof(att_record, data) == 272);
CHECK(att_size, sizeof(att_record) == 280);

CHECK(sds_sds_id, offsetof(sds_record, sds_id) == 0);
CHECK(sds_name, offsetof(sds_record, name) == 4);
CHECK(sds_rank, offsetof(sds_record, rank) == 260);
CHECK(sds_dims, offsetof(sds_record, dims) == 264);
CHECK(sds_number_type, offsetof(sds_record, number_type) == 392);
CHECK(sds_nvalues, offsetof(sds_record, nvalues) == 396);
CHECK(sds_data, offsetof(sds_record, data) == 400);
CHECK(sds_natts, offsetof(sds_record, natts) == 408);
CHECK(sds_atts, offsetof(sds_record, atts) == 416);
CHECK(sds_size, sizeof(sds_record) == 424);

/* The first version of the storage options; later ones only grow at the end. */
CHECK(storage_size, offsetof(quorvel_storage, size) == 0);
CHECK(storage_compression, offsetof(quorvel_storage, compression) == 4);
CHECK(storage_chunk_lengths, offsetof(quorvel_storage, chunk_lengths) == 20);
CHECK(storage_fill_value, offsetof(quorvel_storage, fill_value) == 152);
CHECK(storage_v1_size, QUORVEL_STORAGE_SIZE_V1 == 160);
/* The second adds fill_status. */
CHECK(storage_fill_status, offsetof(quorvel_storage, fill_status) == 160);
CHECK(storage_v2_size, QUORVEL_STORAGE_SIZE_V2 == 164 && sizeof(quorvel_storage) == 168);

static const quorvel_storage storage_defaults = QUORVEL_STORAGE_INIT;

int main(void) {
    /* Linking proves the C names are unmangled. */
    const char *name = hdf_typename(5);
    if (name == NULL || name[0] != 'f' || hdf_sizeof(22) != 2 ||
        storage_defaults.size != sizeof(quorvel_storage) || storage_defaults.fill_value != NULL ||
        storage_defaults.fill_status != QUORVEL_FILL_NONE) {
        fputs("unexpected result from the library\n", stderr);
        return 1;
    }
    return 0;
}
