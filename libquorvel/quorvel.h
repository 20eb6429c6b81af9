/* quorvel.h -- convenience routines over the HDF4 scientific data library.
 *
 * libquorvel creates HDF4 scientific datasets (SDS) with their descriptive
 * attributes in one call, writes and reads hyperslabs by name, reads
 * datasets, attributes and vdata records by name, loads datasets and
 * attributes into plain records and lists them in fixed columns, reads a
 * file's description annotation and pulls values out of HDF-EOS ODL
 * metadata.
 *
 * Conventions that hold everywhere
 * --------------------------------
 * Identifiers.  Every identifier is an HDF4 int32 handle (int32_t here; the
 *   same type as HDF4's int32).  sd_id is an SD interface id from the host's
 *   own SDstart, sds_id a dataset access, file_id an id from Hopen.  -1 is
 *   HDF4's FAIL: an invalid id or a failed call.  The host opens and closes
 *   files and starts and ends the HDF4 interfaces itself.
 *
 * Results.  Each family keeps its own convention:
 *   0   success, everywhere a status is returned;
 *   1   the named dataset is not in the file (getDims, get_type, getHDFattr);
 *   3   an HDF4 call failed, or sd_select found no such name (SD wrappers,
 *       dataset creation, vgroup membership);
 *   4   refused arguments: a rank above 3, or a number type without a
 *       valid-range encoding (sd_create, CreateSDS);
 *   -1  HDF4's FAIL, passed on or returned for a failed lookup (readers,
 *       vdata, metadata lookup, records);
 *   -2  any failure of read_SDS.
 *   Nothing is thrown and there is no global error state.
 *
 * Reports.  The SD wrappers, dataset creation and vgroup membership write
 *   "-E- <source file> line <n>: " and a detail to standard error.  Some
 *   details leave their line open (they end in two spaces, no line end):
 *   whatever is written next on standard error continues that line.  The
 *   block-size failure of CreateSDS goes to standard output, as do the
 *   messages of the plain readers and the metadata lookup.  The listing
 *   prints on standard output.
 *
 * Memory.  Everything the library allocates comes from malloc; what the
 *   caller owns it releases with free().  Records are caller memory; the
 *   buffers they point to are released by free_sds (dataset records) or by
 *   the caller (attribute records loaded on their own).  The text of
 *   GetFileDesc belongs to the library and is never released.
 *
 * Threads and exits.  The library starts no threads and takes no locks;
 *   a host that calls it from several threads serialises the calls.  Only
 *   fopen_err and rdSDS (for a missing dataset) end the process, with
 *   exit status 1.
 */
#ifndef QUORVEL_H
#define QUORVEL_H

#include <stddef.h>
#include <stdint.h>

#if defined(QUORVEL_BUILDING) && defined(__GNUC__)
#define QUORVEL_API __attribute__((visibility("default")))
#else
#define QUORVEL_API
#endif

#if defined(__GNUC__)
#define QUORVEL_NORETURN __attribute__((noreturn))
#else
#define QUORVEL_NORETURN
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Status codes.  The legacy families return the values they always have
 * (see "Results" above; 0, 1, 3 and 4 are these codes); the quorvel_*
 * families return these names only. */
#define QUORVEL_OK 0         /* success */
#define QUORVEL_NOT_FOUND 1  /* no such dataset, attribute, item or file */
#define QUORVEL_HDF_FAILED 3 /* an HDF4 call failed (after a located report) */
#define QUORVEL_REFUSED 4    /* arguments or a request the library will not carry out */
#define QUORVEL_TRUNCATED 5  /* the result did not fit; what fits was written */
#define QUORVEL_MALFORMED 6  /* the text or file is not well formed */
#define QUORVEL_AMBIGUOUS 7  /* a name matches more than one item */
#define QUORVEL_NO_MEMORY 8  /* an allocation failed; nothing was kept */

/* Size of the name fields (HDF4's H4_MAX_NC_NAME) and of the dimension
 * vector (HDF4's H4_MAX_VAR_DIMS) of the records below. */
#define QUORVEL_NAME_SIZE 256
#define QUORVEL_MAX_DIMS 32

/* One attribute with its values (load_att, load_att_byname, init_attlist). */
typedef struct att_record {
    int32_t obj_id;               /* dataset id, or sd_id for a file attribute */
    int32_t attr_index;           /* index of the attribute on obj_id */
    char name[QUORVEL_NAME_SIZE]; /* attribute name as HDF4 reports it */
    int32_t count;                /* number of values */
    int32_t number_type;          /* HDF4 DFNT_ code of the values */
    void *data;                   /* count values from malloc, or NULL */
} att_record;

/* One selected dataset (init_sds_byname, readall_sds, init_attlist). */
typedef struct sds_record {
    int32_t sds_id;                 /* dataset access; -1 if not found or freed */
    char name[QUORVEL_NAME_SIZE];   /* requested name, first 255 characters */
    int32_t rank;                   /* number of dimensions */
    int32_t dims[QUORVEL_MAX_DIMS]; /* sizes; the first rank entries are used */
    int32_t number_type;            /* HDF4 DFNT_ code of the values */
    int32_t nvalues;                /* product of the used dims (readall_sds) */
    void *data;                     /* all values from malloc, or NULL */
    int32_t natts;                  /* number of attributes of the dataset */
    att_record *atts;               /* natts records from malloc, or NULL */
} sds_record;

/* ------------------------------------------------------------------------
 * Open-failure reporters.  Offered to hosts; the library never calls them.
 * src_file and src_line are the caller's own position (__FILE__, __LINE__).
 */

/* Writes "-W- <src_file>:<src_line>: Cannot open file: <path>\n" to
 * standard error and returns. */
QUORVEL_API void fopen_warn(const char *path, const char *src_file, int32_t src_line);

/* Writes "-E- <src_file>:<src_line>: Cannot open file: <path>\n" to
 * standard error and ends the process with exit status 1. */
QUORVEL_API QUORVEL_NORETURN void fopen_err(const char *path, const char *src_file,
                                            int32_t src_line);

/* ------------------------------------------------------------------------
 * Number types: HDF4 DFNT_ codes 3-6 (uchar8, char8, float32, float64) and
 * 20-27 (int8 ... uint64).
 */

/* Element size in bytes.  Also understands the native (+4096) and
 * little-endian (+16384) flagged forms of float32, float64 and the integer
 * types.  Returns 0 for any other code, silently. */
QUORVEL_API int32_t hdf_sizeof(int32_t number_type);

/* Static printable name ("float32", "int16", ...).  Returns "unknown" for
 * codes above 27 or negative (flagged codes included) and NULL for the codes
 * 0-27 that have no name.  Never free the result. */
QUORVEL_API const char *hdf_typename(int32_t number_type);

/* Formats element `index` of the array `data` of type `number_type`:
 * char8 as its character, floats with "%f", integers in decimal.  Returns a
 * zero-filled text from malloc that the caller frees; it holds the whole
 * value however long.  NULL data gives an empty text; an unknown code gives
 * an empty text after "Unknown type code: <code>\n" on standard error.
 * Returns NULL only when memory runs out. */
QUORVEL_API char *fmt_hdf_val(const void *data, int32_t index, int32_t number_type);

/* ------------------------------------------------------------------------
 * SD call wrappers.  Each makes one HDF4 call (two for sd_setdimname,
 * lookup + call + end for sd_writedata/sd_readdata) and returns 0, or 3
 * after a located report on standard error echoing the failed call.
 */

/* SDsetattr on a dataset (or on sd_id for a file attribute).  The failure
 * report leaves its line open. */
QUORVEL_API int32_t sd_setattr(int32_t sds_id, const char *attr_name, int32_t number_type,
                               int32_t count, const void *data);

/* SDendaccess.  The failure report leaves its line open. */
QUORVEL_API int32_t sd_endaccess(int32_t sds_id);

/* Names dimension dim_index of the dataset (SDgetdimid + SDsetdimname). */
QUORVEL_API int32_t sd_setdimname(int32_t sds_id, int32_t dim_index, const char *dim_name);

/* Creates a dataset of rank 1-3 with sizes dim0..dim2 (HDF4 uses the first
 * `rank`; dim0 == 0 is unlimited) and stores SDcreate's result, -1
 * included, in *sds_id_out.  The access stays open for the caller.
 * Returns 0; 3 when SDcreate failed; 4 (without calling HDF4 or writing
 * *sds_id_out) when rank > 3.  Both reports leave their line open. */
QUORVEL_API int32_t sd_create(int32_t sd_id, const char *sds_name, int32_t number_type,
                              int32_t rank, int32_t dim0, int32_t dim1, int32_t dim2,
                              int32_t *sds_id_out);

/* Names dimension 0 (dim_name0 is required) and dimensions 1 and 2 when
 * their names are non-NULL and non-empty.  Stops at the first failure. */
QUORVEL_API int32_t sd_setdimnames(int32_t sds_id, const char *dim_name0, const char *dim_name1,
                                   const char *dim_name2);

/* Opens a dataset by name into *sds_id_out; the caller ends the access.
 * A missing name returns 3 with no report and leaves *sds_id_out alone. */
QUORVEL_API int32_t sd_select(int32_t sd_id, const char *sds_name, int32_t *sds_id_out);

/* Writes (reads) one hyperslab of a named dataset from (into) `data`:
 * select, SDwritedata/SDreaddata with starts start0..2 and edges edge0..2
 * (HDF4 uses the first `rank`; dimensions past the third, if any, at index
 * 0 with edge 1), contiguous, then end the access.  Returns 0 or 3; after a
 * failed transfer the access is left open. */
QUORVEL_API int32_t sd_writedata(int32_t sd_id, const char *sds_name, const void *data,
                                 int32_t start0, int32_t start1, int32_t start2, int32_t edge0,
                                 int32_t edge1, int32_t edge2);
QUORVEL_API int32_t sd_readdata(int32_t sd_id, const char *sds_name, void *data, int32_t start0,
                                int32_t start1, int32_t start2, int32_t edge0, int32_t edge1,
                                int32_t edge2);

/* ------------------------------------------------------------------------
 * Dataset creation.
 */

/* Creates a dataset of rank 1-3 and writes, in this order: "long_name"
 * (always, char8 with its zero byte), "valid_range" (when high > low, as two
 * values of number_type), "slope" and "intercept" (float32, when slope != 1
 * or intercept != 0), "units" and "standard_name" (char8, when non-NULL and
 * non-empty).  Dimensions are named dim_name0..2 as far as the rank goes,
 * unless dim0 == 0 (unlimited): then none is named and a 4 MiB block size is
 * set instead.  Valid-range bounds are truncated toward zero for the integer
 * types (kept modulo 2^8/2^16/2^32 after clamping to int32, or int64 for
 * uint32) and rounded for float32.  The access is ended on success and left
 * open on any failure after creation.
 * Returns 0; 3 when an HDF4 call failed; 4 for rank > 3, or when a valid
 * range is asked for a type other than float32 and int8-uint32 (reported
 * on standard error, line left open). */
QUORVEL_API int32_t CreateSDS(int32_t sd_id, const char *sds_name, const char *long_name,
                              const char *standard_name, const char *units, double low, double high,
                              float slope, float intercept, int32_t number_type, int32_t rank,
                              int32_t dim0, int32_t dim1, int32_t dim2, const char *dim_name0,
                              const char *dim_name1, const char *dim_name2);

/* ------------------------------------------------------------------------
 * Vgroup membership.  The host starts the V interface (Vstart), names and
 * detaches vgroups itself.
 */

/* Creates a vgroup open for writing: Vattach(file_id, -1, "w"), result
 * (-1 included) in *vgroup_id_out.  Returns 0 or 3. */
QUORVEL_API int32_t v_attach(int32_t file_id, int32_t *vgroup_id_out);

/* Adds the named dataset to the vgroup (tag DFTAG_NDG, 720).  Returns 0 or
 * 3; a missing name gives 3 without a report. */
QUORVEL_API int32_t AddSdsToVgroup(int32_t sd_id, int32_t vgroup_id, const char *sds_name);

/* ------------------------------------------------------------------------
 * Dataset readers by name.  Messages go to standard output.
 */

/* Reads a window of a dataset into `data`: dimension 0 from start0 over
 * edge0 values and, for rank 2 and above, dimension 1 from start1 over
 * edge1; further dimensions at index 0.  An edge of 0 stands for the
 * dimension's full size, also when the start is not 0 (HDF4 then refuses
 * the read).  HDF4's results are not examined: returns 0.  A missing name prints
 * "-E- rdSDS: SDS \"<name>\" not found.\n", ends the SD interface and
 * ends the process with exit status 1. */
QUORVEL_API int32_t rdSDS(int32_t sd_id, const char *sds_name, int32_t start0, int32_t start1,
                          int32_t edge0, int32_t edge1, void *data);

/* Writes one size per dimension into dims (room for 32 is always enough).
 * Returns 0; 1 with "Error seeking SDS" on standard output if missing. */
QUORVEL_API int32_t getDims(int32_t sd_id, const char *sds_name, int32_t *dims);

/* Stores the dataset's number type.  Returns 0, or 1 as getDims. */
QUORVEL_API int32_t get_type(int32_t sd_id, const char *sds_name, int32_t *number_type);

/* Reads all values of attribute attr_name into `data` (large enough): of
 * the named dataset, or a file attribute when sds_name is "".  Returns 0;
 * 1 as getDims for a missing dataset; -1, silently, for a missing
 * attribute (a selected dataset's access then stays open). */
QUORVEL_API int32_t getHDFattr(int32_t sd_id, const char *attr_name, const char *sds_name,
                               void *data);

/* Reads a whole dataset of any rank into `data`, which holds all values.
 * Returns 0, or -2 on any failure (silently; the access stays open when the
 * failure comes after the select). */
QUORVEL_API int32_t read_SDS(int32_t sd_id, const char *sds_name, void *data);

/* ------------------------------------------------------------------------
 * Vdata reading.  The host starts the V interface and detaches the vdata
 * with VSdetach.
 */

/* Opens the named vdata read-only.  Returns its id, or -1. */
QUORVEL_API int32_t attach_vdata(int32_t file_id, const char *vdata_name);

/* Reads nrecords records of the comma-separated `fields` from record
 * first_record on, packed and fully interlaced into `buffer`.  Returns the
 * number of records read, or -1 (HDF4 refuses a read past the end). */
QUORVEL_API int32_t rdvdata(int32_t vdata_id, const char *fields, int32_t first_record,
                            int32_t nrecords, void *buffer);

/* ------------------------------------------------------------------------
 * File description.
 */

/* Opens `path`, reads its first file description, closes the file, and
 * returns the text with ';' placed after its last non-blank byte (blank:
 * a byte value of 32 or less) unless that byte is ';' already.  An empty
 * description gives "", a wholly blank one comes back as it is.  Returns
 * NULL when the file has no description, cannot be read, or memory runs
 * out.  The text belongs to the library: never free it.  Each call makes a
 * new text; earlier ones stay valid.  Not thread-safe. */
QUORVEL_API const char *GetFileDesc(const char *path);

/* ------------------------------------------------------------------------
 * Metadata value lookup (HDF-EOS ODL text).
 */

/* Finds the first occurrence of item_name in odl_text, then the next
 * "VALUE", then '='; copies the value that follows (to the line end, or to
 * ')' for a parenthesised list) into `value` without quotes, parentheses or
 * line ends, runs of spaces collapsed.  The size of `value` is not given:
 * it must hold strlen(odl_text) + 1 bytes to be safe.  Returns 1 when a
 * value (maybe empty) was written, 0 when not found (value untouched). */
QUORVEL_API int32_t parse_odl(const char *odl_text, const char *item_name, char *value);

/* Reads file attribute attr_name (ODL text, searched whole whatever its
 * length) and looks item_name up in it as parse_odl does.  Returns 0 when
 * found; -1 when not found, or after "Error reading attribute <attr_name>\n"
 * on standard output when the attribute cannot be read; -1 silently when
 * there is no memory for an attribute too long for the stack. */
QUORVEL_API int32_t get_hdfeos_meta(int32_t sd_id, const char *attr_name, const char *item_name,
                                    char *value);

/* ------------------------------------------------------------------------
 * Dataset and attribute records.  Results: 0 success, -1 failure (HDF4's
 * result passed on where there is one).  Nothing is printed.
 */

/* Clears *record, copies the name (first 255 characters), selects the
 * dataset by its full name and fills rank, dims, number_type and natts.
 * A missing name leaves sds_id -1 and returns -1.  The access stays open
 * until free_sds. */
QUORVEL_API int32_t init_sds_byname(int32_t sd_id, const char *sds_name, sds_record *record);

/* Reads all values into a new malloc'd `data` and sets nvalues.  An earlier
 * `data` is replaced, not freed.  Returns SDreaddata's result (the buffer
 * stays in `data` also then), or -1 without reading for sds_id -1, a number
 * of values that does not fit 32 bits (data and nvalues then untouched), a
 * type of unknown size, or no memory (data then NULL). */
QUORVEL_API int32_t readall_sds(sds_record *record);

/* Loads every attribute into a new malloc'd array `atts` of natts records
 * (an earlier `atts` is replaced, not freed), going on past a failed load.
 * Returns 0 when all loaded; -1 when any load failed, when natts is 0 (an
 * empty array is still stored) or negative (nothing stored), or when there
 * is no memory for the array (atts then NULL). */
QUORVEL_API int32_t init_attlist(sds_record *record);

/* Frees `data`, each attribute's data and `atts`, sets them to NULL, ends
 * the access (also for -1) and sets sds_id to -1.  Never frees the record.
 * Returns SDendaccess's result. */
QUORVEL_API int32_t free_sds(sds_record *record);

/* Fills *attribute with the description and values of attribute attr_index
 * of obj_id; values go to a new malloc'd `data` that the caller frees (NULL
 * when count is 0).  Returns 0, or -1 (HDF4's result passed on, a size
 * that does not fit, or no memory). */
QUORVEL_API int32_t load_att(int32_t obj_id, int32_t attr_index, att_record *attribute);

/* load_att of the attribute named attr_name; -1 when it is not there. */
QUORVEL_API int32_t load_att_byname(int32_t obj_id, const char *attr_name, att_record *attribute);

/* ------------------------------------------------------------------------
 * Listing on standard output.
 */

/* "    <name, 22 columns><type, 10 columns> [d0,d1,...]\n"; a record with
 * sds_id -1 prints only the indented name, one of rank 0 ends at the "[".
 * A type code without a name shows "unknown". */
QUORVEL_API void print_sds_info(sds_record record);

/* Selects and lists each dataset of the NULL-terminated `names`, then frees
 * the records and ends their accesses.  Returns the number of names; when
 * there is no memory for the records nothing is listed. */
QUORVEL_API int32_t init_sdslist(int32_t sd_id, const char *const *names);

/* "        <name, 22 columns>  <type, 10 columns> [count]", then " = value"
 * when count is 1, then a line end.  Prints nothing when data is NULL. */
QUORVEL_API void print_att_info(att_record record);

/* "<name, 22 columns> = " then the value(s): char8 in double quotes, one
 * value bare, several in [a, b, ...].  Without data the line stays open.
 * Values are formatted as fmt_hdf_val does, without allocating. */
QUORVEL_API void print_att_vals(att_record record);

/* ========================================================================
 * Metadata reader: ODL parsed once, values looked up by path.
 */

/* ========================================================================
 * Storage and scaling of new datasets.
 */

/* ========================================================================
 * Structural check of untrusted files.
 *
 * HDF4 4.2.15 trusts the bytes of a file: damaged descriptor lengths, vdata
 * headers, vgroups or special-element headers make it overrun buffers,
 * divide by zero or loop inside Hopen, SDstart, Vattach, VSread and
 * SDreaddata, in the calling process.  quorvel_check_file reads the file
 * with plain reads (never through HDF4) and refuses what would make HDF4
 * crash while opening and walking it, as far as a structural check can
 * tell.  A host that opens files it did not write calls it first and hands
 * the file to SDstart/Hopen only on QUORVEL_OK.
 *
 * Results:
 *   QUORVEL_OK         the structure is sound: magic number, the chain of
 *                      descriptor blocks, every descriptor inside the file,
 *                      no tag/ref twice, and every header HDF4 decodes while
 *                      opening and walking (version, number types, dimension
 *                      records, annotation prefixes, vdata headers and their
 *                      storage, vgroups and their members, linked-block,
 *                      external, compressed and chunked headers).
 *   QUORVEL_NOT_FOUND  the path cannot be opened (or path is NULL).
 *   QUORVEL_MALFORMED  not an HDF4 file, damaged, or not a regular file (a
 *                      directory, a FIFO, a device: refused at once, never
 *                      read; a FIFO is opened with O_NONBLOCK, so the call
 *                      never waits on a writer).
 *   QUORVEL_NO_MEMORY  the check's own tables could not be allocated.
 * reason (may be NULL, or size 0) receives one line without a line end,
 * zero-terminated and cut to size bytes: "not an HDF4 file", "data
 * descriptor block 2 at offset 1234 points past the end of the file (size
 * 5678)", "vdata header (ref 13) field 1: ...".  On QUORVEL_OK it is "".
 *
 * Bounds: each byte of the file is read at most twice (the first 16 bytes
 *   of special headers twice, descriptor blocks and other headers once,
 *   bulk data never), plus a sort of the descriptors and one of each
 *   SD vgroup's members: time O(n log n) in the descriptors and members.
 *   Memory: 12 bytes per descriptor and 12 per vdata header (together
 *   less than the file's own size), 8 bytes per descriptor block, one
 *   buffer of at most 1 MiB (a larger vdata header or vgroup is refused)
 *   with 4 bytes per member of the largest SD vgroup, and 8 KiB; nothing
 *   else is sized from the file.  Chains (descriptor blocks, link tables)
 *   are followed once each: a cycle is refused, never looped.
 *
 * What it cannot see: damaged compressed payloads (HDF4 may still crash
 * decoding them under SDreaddata), and data values.  External elements
 * pass when their header is sound: HDF4 opens the file they name when the
 * element is read.  The check holds no state and is safe from any thread.
 */
QUORVEL_API int32_t quorvel_check_file(const char *path, char *reason, size_t size);

/* ========================================================================
 * Strided reads.
 */

#ifdef __cplusplus
}
#endif

#endif /* QUORVEL_H */
