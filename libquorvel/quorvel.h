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
 *   prints on standard output.  A host may take every report meant for
 *   standard error itself: quorvel_set_report_handler.
 *
 * Memory.  Everything the library allocates comes from malloc; what the
 *   caller owns it releases with free().  Records are caller memory; the
 *   buffers they point to are released by free_sds (dataset records) or by
 *   the caller (attribute records loaded on their own).  The text of
 *   GetFileDesc belongs to the library and is never released.
 *
 * Threads and exits.  The library starts no threads and takes one lock
 *   only, around the report handler (below); a host that calls it from
 *   several threads serialises the calls (HDF4 is not thread-safe).  Only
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
 * Report sink.
 */

/* Receives one report: `length` bytes of text (text[length] is a zero byte
 * that is not part of it), exactly the bytes the library would otherwise
 * write to standard error, and the `user` pointer given with the handler.
 * The text is valid during the call only. */
typedef void (*quorvel_report_handler)(const char *text, size_t length, void *user);

/* Sends every report the library writes to standard error (the located
 * "-E- <file> line <n>: ..." reports, "Unknown type code: ...", fopen_warn
 * and fopen_err) to `handler` instead, with `user`; NULL restores standard
 * error, the default.  Reports the library writes to standard output stay
 * there.  In order, the handler receives byte for byte what would have
 * been written, one call per report; a report that leaves its line open
 * (two spaces, no line end) is one call, and the caller's next output
 * continues it.  Only when memory runs out (a report over 511 bytes) may a
 * report arrive in several calls; none is dropped, except that a single
 * formatted piece with no memory to hold it is cut to 511 bytes.
 *
 * Threads: the handler and its pointer are set together under a lock, so
 * this call is safe from any thread at any time; a report made meanwhile
 * goes whole to the old handler or to the new one.  The handler runs on
 * the thread whose library call reports, outside that lock, and so may
 * run on several threads at once if the host calls the library from
 * several; it may call the library (its own reports then reach it too) or
 * set another handler.  It must return: it must not unwind (throw, longjmp)
 * through the library.  fopen_err calls it before ending the process. */
QUORVEL_API void quorvel_set_report_handler(quorvel_report_handler handler, void *user);

/* ========================================================================
 * Metadata reader: ODL parsed once, values looked up by path.
 */

/* ODL text (HDF-EOS CoreMetadata, ArchiveMetadata, StructMetadata, ...)
 * parsed once into a tree that answers lookups by path.  Results are the
 * QUORVEL_* codes; nothing is printed except the located report of a failed
 * HDF4 read (quorvel_odl_read).
 *
 * What is parsed.  Statements `name = value`: the name, '=' and the start
 * of the value stand on one line; a value may run over several lines
 * inside a string or a list.  GROUP = name ... END_GROUP and OBJECT = name
 * ... END_OBJECT (also BEGIN_GROUP, BEGIN_OBJECT) nest; a closer may repeat
 * the name ("END_GROUP = name"), which must then be the one it closes.
 * END ends the text: whatever follows it is ignored.  C-style comments
 * (slash-asterisk to asterisk-slash) may stand wherever a blank may.
 * Values: a "string" (line ends inside kept, no escapes), a 'symbol', a
 * bare word (a number such as 5, -1.5e3 or 16#FF#, or a symbol, date or
 * time written without quotes), or a list (a, b, ...) or set {a, b, ...}
 * of values and lists.  Units after a value (<K>, on the same line) are
 * dropped.  Names compare without regard to case.
 *
 * Bounds.  GROUP/OBJECT nest at most QUORVEL_ODL_MAX_DEPTH deep, and lists
 * inside one value at most QUORVEL_ODL_MAX_DEPTH deep; nothing in the
 * parser or the lookups recurses deeper.  The text is never read past its
 * length.  Element counts are what the text holds, whatever a NUM_VAL
 * statement claims.
 *
 * Paths.  Segments separated by '/', each the whole name of a GROUP or
 * OBJECT (never part of a name), compared without regard to case.
 *   - A path with '/' starts at the top of the text; a leading '/' changes
 *     nothing.  Every segment but the last names a GROUP or OBJECT child of
 *     the one before.  The last names an OBJECT, which stands for its VALUE
 *     statement, or a statement of the group or object before it
 *     (".../RANGEBEGINNINGDATE/NUM_VAL", ".../Dimension_1/Size").
 *   - A segment NAME[CLASS] picks only groups and objects whose CLASS
 *     statement's value equals CLASS (compared without the quotes, case
 *     kept): "ADDITIONALATTRIBUTESCONTAINER[2]".
 *   - A segment that matches several siblings gives QUORVEL_AMBIGUOUS.
 *   - A path without '/' names an OBJECT anywhere in the tree: found when
 *     exactly one object of that whole name (and class, with a selector)
 *     has a VALUE statement, QUORVEL_AMBIGUOUS when several do.  When none
 *     does, a path without selector names a statement at the top level.
 *   - A group has no value: QUORVEL_NOT_FOUND; so has an object without
 *     VALUE; an object with two VALUE statements is QUORVEL_AMBIGUOUS.
 *   An empty path or segment, or a malformed selector, finds nothing.
 *
 * Value text.  Strings and quoted symbols without their quotes, numbers
 * and bare words as written, units dropped; a list as its elements joined
 * by ", ", a list inside it in parentheses: ((1, 2), 3) -> "(1, 2), 3".
 *
 * Output buffers work like snprintf: at most `size` bytes are written,
 * always zero-terminated when size > 0 (value may be NULL when size is 0);
 * *needed (when not NULL) gets the full length + 1.  QUORVEL_TRUNCATED when
 * it did not fit: the first size - 1 bytes are written.  On any other
 * failure value gets "" (size > 0) and *needed 0. */

/* Levels of GROUP/OBJECT nesting, and of lists in one value, the parser
 * accepts; deeper is QUORVEL_MALFORMED.  Real metadata nests about 7. */
#define QUORVEL_ODL_MAX_DEPTH 64

/* A parsed tree: from quorvel_odl_parse or quorvel_odl_read, released by
 * quorvel_odl_free.  It holds its own copy of the text it needs.  Lookups
 * do not change it: several threads may look up in one tree at once. */
typedef struct quorvel_odl quorvel_odl;

/* Where and why a text is not accepted. */
typedef struct quorvel_odl_error {
    int32_t line;      /* 1-based line of the fault; 0 when no line applies */
    char message[128]; /* what is wrong, zero-terminated; "" on success */
} quorvel_odl_error;

/* Parses `length` bytes of ODL text (a zero byte ends the text earlier);
 * the caller may free `text` right after.  `error` may be NULL.  Returns
 * QUORVEL_OK with *tree set (free it with quorvel_odl_free); or, with *tree
 * NULL: QUORVEL_MALFORMED with the line and a message (an unbalanced or
 * mismatched END_GROUP/END_OBJECT, at the closer's line; a group or object
 * left open, at the line of END or of the last line of the text; an
 * unterminated string, symbol, list or comment, at the line where it
 * opened; a statement without '=', a missing value, a list without ',';
 * nesting deeper than QUORVEL_ODL_MAX_DEPTH); QUORVEL_NO_MEMORY (nothing
 * kept); QUORVEL_REFUSED for a NULL tree, or NULL text with length > 0.
 * An empty text gives an empty tree. */
QUORVEL_API int32_t quorvel_odl_parse(const char *text, size_t length, quorvel_odl **tree,
                                      quorvel_odl_error *error);

/* Reads file attribute `attr_base` of an open SD file (e.g. "CoreMetadata")
 * or, when there is none, attr_base.0, attr_base.1, ... in numeric order up
 * to the first missing part; drops each part's trailing zero bytes, joins
 * the parts (a part may end anywhere, even inside a word or a string) and
 * parses the whole as quorvel_odl_parse does.  Returns quorvel_odl_parse's
 * results, or QUORVEL_NOT_FOUND when no part exists (also for an invalid
 * sd_id), QUORVEL_HDF_FAILED after a located report on standard error when
 * a part cannot be read, QUORVEL_MALFORMED (line 0) when a part is not
 * char8/uchar8 text. */
QUORVEL_API int32_t quorvel_odl_read(int32_t sd_id, const char *attr_base, quorvel_odl **tree,
                                     quorvel_odl_error *error);

/* Releases a tree; NULL is fine. */
QUORVEL_API void quorvel_odl_free(quorvel_odl *tree);

/* Copies the value text at `path` into `value` (see Output buffers).
 * Returns QUORVEL_OK, QUORVEL_TRUNCATED, QUORVEL_NOT_FOUND,
 * QUORVEL_AMBIGUOUS, or QUORVEL_REFUSED for a NULL tree or path, or a NULL
 * value with size > 0. */
QUORVEL_API int32_t quorvel_odl_get(const quorvel_odl *tree, const char *path, char *value,
                                    size_t size, size_t *needed);

/* Number of elements of the value at `path`: 1 for a single value, n for a
 * list of n (0 for "()"); -1 when not found or ambiguous. */
QUORVEL_API int32_t quorvel_odl_count(const quorvel_odl *tree, const char *path);

/* Element `index` (from 0) of the value at `path`, as quorvel_odl_get; a
 * single value is its own element 0.  QUORVEL_NOT_FOUND past the end. */
QUORVEL_API int32_t quorvel_odl_get_element(const quorvel_odl *tree, const char *path,
                                            int32_t index, char *value, size_t size,
                                            size_t *needed);

/* Walking the tree.  A node is an int32_t handle, valid for the life of the
 * tree; node 0 is the root, a GROUP without name holding the top level.
 * Children come in text order: a GROUP's or OBJECT's are its groups,
 * objects and statements; a statement has one child, its value; a list's
 * are its elements.  Functions given an invalid node return -1 (NULL for
 * quorvel_odl_name, QUORVEL_REFUSED for the text functions). */
#define QUORVEL_ODL_GROUP 1     /* GROUP = name ... END_GROUP (and the root) */
#define QUORVEL_ODL_OBJECT 2    /* OBJECT = name ... END_OBJECT */
#define QUORVEL_ODL_STATEMENT 3 /* name = value */
#define QUORVEL_ODL_STRING 4    /* a "quoted" value */
#define QUORVEL_ODL_SYMBOL 5    /* a 'quoted' or bare value that is not a number */
#define QUORVEL_ODL_NUMBER 6    /* a bare integer, real or radix#digits# number */
#define QUORVEL_ODL_LIST 7      /* (a, b, ...) or {a, b, ...} */

/* One of the QUORVEL_ODL_ kinds above. */
QUORVEL_API int32_t quorvel_odl_kind(const quorvel_odl *tree, int32_t node);

/* Number of children, and child `index` (from 0; -1 past the end). */
QUORVEL_API int32_t quorvel_odl_child_count(const quorvel_odl *tree, int32_t node);
QUORVEL_API int32_t quorvel_odl_child(const quorvel_odl *tree, int32_t node, int32_t index);

/* The parent node; -1 for the root. */
QUORVEL_API int32_t quorvel_odl_parent(const quorvel_odl *tree, int32_t node);

/* The line of the text where the node starts. */
QUORVEL_API int32_t quorvel_odl_line(const quorvel_odl *tree, int32_t node);

/* The name of a group, object or statement as written ("" for the root and
 * for values); the tree keeps the text: never free it. */
QUORVEL_API const char *quorvel_odl_name(const quorvel_odl *tree, int32_t node);

/* The value text of a statement, a value or a list, as quorvel_odl_get
 * gives it; QUORVEL_NOT_FOUND for a group or object. */
QUORVEL_API int32_t quorvel_odl_text(const quorvel_odl *tree, int32_t node, char *value,
                                     size_t size, size_t *needed);

/* The full path of a group, object or statement from the top, segments
 * joined by '/', with [CLASS] after the name of a group or object that
 * shares its name with a sibling and has a CLASS statement.  Output as
 * quorvel_odl_get ("" for the root); QUORVEL_NOT_FOUND for a value
 * node. */
QUORVEL_API int32_t quorvel_odl_path(const quorvel_odl *tree, int32_t node, char *path, size_t size,
                                     size_t *needed);

/* The nodes `path` names, by the rules of quorvel_odl_get: the object,
 * group or statement of each candidate, at most `capacity` of them into
 * `nodes` (may be NULL when capacity is 0), all of them counted in *found
 * (may be NULL).  For an ambiguous segment before the last, the candidates
 * are the siblings it matched.  Returns QUORVEL_OK (one), QUORVEL_AMBIGUOUS
 * (several), QUORVEL_NOT_FOUND (none), QUORVEL_REFUSED (NULL tree or path,
 * negative capacity). */
QUORVEL_API int32_t quorvel_odl_find(const quorvel_odl *tree, const char *path, int32_t *nodes,
                                     int32_t capacity, int32_t *found);

/* The whole tree as one JSON document of UTF-8 text, the one `quorvel_meta
 * --json` prints: the top level and every GROUP and OBJECT are objects whose
 * members are their children in text order; a statement is a member whose
 * value is its value: a list (or set) an array, a number a JSON number when
 * its text is one in JSON's own syntax (5, -1.5e3; 16#FF# and numbers past
 * a double's range stay strings), any other value a string (as
 * quorvel_odl_text gives it; bytes that are not UTF-8 are taken as
 * Latin-1).  A member is keyed by its name, NAME[CLASS] for a group or
 * object that shares its name with a sibling and has a CLASS statement (the
 * last segment of quorvel_odl_path), and "#2", "#3", ... added when an
 * earlier sibling has that key, so every key is unique.  indent < 0 gives
 * one line; 0 or more a line per member, indented by that many spaces a
 * level.  On QUORVEL_OK *json is the zero-terminated text from malloc,
 * which the caller frees.  Returns QUORVEL_OK; QUORVEL_REFUSED for a NULL
 * tree or json; QUORVEL_NO_MEMORY (nothing kept); *json is NULL on any
 * failure.  Like the lookups, it does not change the tree. */
QUORVEL_API int32_t quorvel_odl_json(const quorvel_odl *tree, int32_t indent, char **json);

/* ========================================================================
 * Storage and scaling of new datasets.
 */

/* Compression choices (quorvel_storage.compression). */
#define QUORVEL_COMPRESS_NONE 0
#define QUORVEL_COMPRESS_DEFLATE 1 /* gzip deflate, deflate_level 1-9 */
#define QUORVEL_COMPRESS_RLE 2     /* run-length encoding */
#define QUORVEL_COMPRESS_SKPHUFF 3 /* skipping Huffman, skip_size bytes */
#define QUORVEL_COMPRESS_SZIP 4    /* always refused: Debian's HDF4 has no szip */
#define QUORVEL_COMPRESS_OTHER 5   /* reported only: another HDF4 coder (n-bit, ...) */

/* Chunk choices (quorvel_storage.chunking). */
#define QUORVEL_CHUNK_NONE 0     /* contiguous; compressed datasets get QUORVEL_CHUNK_AUTO */
#define QUORVEL_CHUNK_EXPLICIT 1 /* chunk_lengths[0..rank-1], each 1..dimension size */
#define QUORVEL_CHUNK_AUTO 2     /* chosen by the library, see quorvel_set_storage */

/* Datasets by index.  Each call of these families that names a dataset has
 * an _at form that takes sds_index instead: the dataset's index as
 * SDselect takes it, 0 to SDfileinfo's dataset count - 1 (coordinate
 * datasets included), so that a dataset whose name another one shares, or
 * one without a usable name, is still in reach.  The by-name forms look
 * the name up (the first dataset of that name, as SDnametoindex finds it)
 * and then do exactly what the _at form does; results, reports and
 * ownership are the same, with QUORVEL_NOT_FOUND (no report) for an index
 * outside that range, and reports naming the call as
 * "quorvel_set_storage_at(<index>)" where the by-name form writes
 * "quorvel_set_storage(\"<name>\")", and the dataset as "dataset <index>". */

/* Storage options of one dataset.  The caller sets `size` to
 * sizeof(quorvel_storage) (QUORVEL_STORAGE_INIT does), so that later
 * versions can add members at the end: the library reads only the members
 * that `size` covers and refuses a size below QUORVEL_STORAGE_SIZE_V1, the
 * size of this first version. */
typedef struct quorvel_storage {
    uint32_t size;                           /* sizeof(quorvel_storage) */
    int32_t compression;                     /* QUORVEL_COMPRESS_* */
    int32_t deflate_level;                   /* DEFLATE only: 1 (fast) to 9 (small) */
    int32_t skip_size;                       /* SKPHUFF only: bytes skipped per value,
                                                0 = the element size of the type */
    int32_t chunking;                        /* QUORVEL_CHUNK_* */
    int32_t chunk_lengths[QUORVEL_MAX_DIMS]; /* EXPLICIT only, dimension 0 first */
    const void *fill_value;                  /* one value of the dataset's type, or NULL */
    int32_t fill_status;                     /* quorvel_get_storage only: QUORVEL_FILL_* */
} quorvel_storage;

#define QUORVEL_STORAGE_SIZE_V1 \
    ((uint32_t)(offsetof(quorvel_storage, fill_value) + sizeof(const void *)))
/* The second version adds fill_status. */
#define QUORVEL_STORAGE_SIZE_V2 \
    ((uint32_t)(offsetof(quorvel_storage, fill_status) + sizeof(int32_t)))

/* What quorvel_get_storage found of a dataset's fill value (fill_status). */
#define QUORVEL_FILL_NONE 0     /* no _FillValue attribute: HDF4's default fill applies */
#define QUORVEL_FILL_SET 1      /* one value of the dataset's type (fill_value) */
#define QUORVEL_FILL_UNUSABLE 2 /* a _FillValue attribute of another type or count */

/* Defaults: no compression (deflate level 6 when DEFLATE is chosen), skip
 * size of the element, contiguous, no fill value. */
#define QUORVEL_STORAGE_INIT                                                                     \
    {                                                                                            \
        (uint32_t)sizeof(quorvel_storage), QUORVEL_COMPRESS_NONE, 6, 0, QUORVEL_CHUNK_NONE, {0}, \
            NULL, QUORVEL_FILL_NONE                                                              \
    }

/* Gives the named dataset, which must hold no data yet (right after
 * CreateSDS or sd_create), its fill value, chunking and compression, in
 * that order (HDF4 keeps for unwritten chunks the fill value in force when
 * chunking is set), then ends the access.  One call per dataset: a
 * dataset already chunked or compressed is refused, since a fill value set
 * after chunking would not reach its unwritten chunks.  The call asks
 * SDgetchunkinfo only on its own access, which is never written, so later
 * writes (sd_writedata) are safe.
 *
 * A compressed dataset is always chunked, with QUORVEL_CHUNK_AUTO when
 * chunking is QUORVEL_CHUNK_NONE: HDF4 takes only one write into a
 * contiguous compressed dataset.  QUORVEL_CHUNK_AUTO starts from the whole
 * dataset and halves the longest dimension (the first of equal ones,
 * rounding up) until a chunk holds at most 512 KiB, e.g. 600 x 600 for
 * 2400 x 2400 uint8 and 300 x 300 for 1200 x 1200 float32.  fill_value, when
 * given, is read as one value of the dataset's type.
 *
 * Returns QUORVEL_OK; QUORVEL_NOT_FOUND (no report) for a name that is not
 * in the file; QUORVEL_HDF_FAILED after a located report on standard error
 * when an HDF4 call failed; QUORVEL_REFUSED after a located report, with
 * nothing changed, for a NULL name or storage, a size below
 * QUORVEL_STORAGE_SIZE_V1, an unknown compression or chunking code, a
 * deflate level outside 1-9, a negative skip size, szip, chunk lengths
 * outside 1..dimension size, compression or chunking of a dataset with an
 * unlimited dimension or of rank 0, a dataset that already holds data
 * (HDF4 would recompress it silently) and one whose storage is already set.
 * The access is ended on every path. */
QUORVEL_API int32_t quorvel_set_storage(int32_t sd_id, const char *sds_name,
                                        const quorvel_storage *storage);
QUORVEL_API int32_t quorvel_set_storage_at(int32_t sd_id, int32_t sds_index,
                                           const quorvel_storage *storage);

/* Describes how the named dataset is stored, for listings: fills the
 * members of *storage that its `size` covers (set by the caller, at least
 * QUORVEL_STORAGE_SIZE_V1): compression (QUORVEL_COMPRESS_OTHER for a coder
 * the library does not write), deflate_level (DEFLATE, else 0), skip_size
 * (SKPHUFF, else 0), chunking QUORVEL_CHUNK_EXPLICIT with chunk_lengths of
 * a chunked dataset or QUORVEL_CHUNK_NONE with zero lengths, and
 * fill_value: fill_value_out, into which the dataset's fill value has been
 * copied (one value of its type; 8 bytes always suffice), or NULL when the
 * dataset declares none, its fill value is unusable, or fill_value_out is
 * NULL.  fill_status (a size of at least QUORVEL_STORAGE_SIZE_V2) tells
 * which: QUORVEL_FILL_NONE, QUORVEL_FILL_SET, or QUORVEL_FILL_UNUSABLE for
 * a _FillValue attribute that holds another number type or more or fewer
 * values than one (files written by other tools have an 8-value float64
 * fill on a float32 dataset, or an int16 one on a float dataset).  Such an
 * attribute is never copied into fill_value_out (HDF4's SDgetfillvalue
 * would copy all of it, past the 8 bytes); read it as the attribute it is.
 * A caller of the first version (size QUORVEL_STORAGE_SIZE_V1) sees an
 * unusable fill value as none.  Opens and ends its own
 * access, so it is safe before writes (unlike SDgetchunkinfo on the
 * writing access).  Allocates nothing.
 * Returns QUORVEL_OK; QUORVEL_NOT_FOUND (no report); QUORVEL_HDF_FAILED
 * after a located report; QUORVEL_REFUSED after a located report for a NULL
 * name or storage or a size below QUORVEL_STORAGE_SIZE_V1 (*storage then
 * untouched). */
QUORVEL_API int32_t quorvel_get_storage(int32_t sd_id, const char *sds_name,
                                        quorvel_storage *storage, void *fill_value_out);
QUORVEL_API int32_t quorvel_get_storage_at(int32_t sd_id, int32_t sds_index,
                                           quorvel_storage *storage, void *fill_value_out);

/* Scaling conventions: how stored values map to physical ones. */
#define QUORVEL_SCALING_NONE 0     /* physical = stored */
#define QUORVEL_SCALING_CF 1       /* physical = stored * scale_factor + add_offset */
#define QUORVEL_SCALING_HDF4_CAL 2 /* physical = scale_factor * (stored - add_offset) */
#define QUORVEL_SCALING_LEGACY 3   /* physical = stored * slope + intercept */

/* Writes the scaling of the named dataset and ends the access:
 *   QUORVEL_SCALING_CF        "scale_factor" = scale and "add_offset" =
 *                             offset, float64 attributes (CF conventions);
 *   QUORVEL_SCALING_HDF4_CAL  SDsetcal(scale, 0, offset, 0, the dataset's
 *                             type): "scale_factor", "scale_factor_err",
 *                             "add_offset", "add_offset_err" (float64) and
 *                             "calibrated_nt" (int32), as MODIS files have;
 *   QUORVEL_SCALING_LEGACY    "slope" = scale and "intercept" = offset,
 *                             float32, as CreateSDS writes them;
 *   QUORVEL_SCALING_NONE      writes nothing (HDF4 cannot remove
 *                             attributes): QUORVEL_OK when the dataset carries
 *                             no scaling, else refused.
 * Setting the convention the dataset already carries replaces its values;
 * another convention is refused, so a dataset never reads two ways (CF and
 * HDF4 calibration share attribute names).
 * Returns QUORVEL_OK; QUORVEL_NOT_FOUND (no report); QUORVEL_HDF_FAILED
 * after a located report; QUORVEL_REFUSED after a located report for a NULL
 * name, an unknown convention or a different convention already present;
 * QUORVEL_MALFORMED as quorvel_get_scaling. */
QUORVEL_API int32_t quorvel_set_scaling(int32_t sd_id, const char *sds_name, int32_t convention,
                                        double scale, double offset);
QUORVEL_API int32_t quorvel_set_scaling_at(int32_t sd_id, int32_t sds_index, int32_t convention,
                                           double scale, double offset);

/* Tells which convention the named dataset carries and its scale and
 * offset, first match in this order:
 *   1. "calibrated_nt" present          QUORVEL_SCALING_HDF4_CAL, from
 *                                       "scale_factor" and "add_offset";
 *   2. "scale_factor" or "add_offset"   QUORVEL_SCALING_CF;
 *   3. "slope" or "intercept"           QUORVEL_SCALING_LEGACY;
 *   4. none of these                    QUORVEL_SCALING_NONE.
 * A missing scale reads as 1 and a missing offset as 0 (NONE: 1 and 0).
 * Each attribute is one value of any numeric type, read as a double.
 * Reads attributes only (no data call), so it is safe on an access that
 * will be written, and allocates nothing.  Nothing is written to the
 * outputs unless the result is QUORVEL_OK.
 * Returns QUORVEL_OK; QUORVEL_NOT_FOUND (no report); QUORVEL_REFUSED after
 * a located report for a NULL argument; QUORVEL_MALFORMED after a located
 * report when one of those attributes is text or holds other than one value;
 * QUORVEL_HDF_FAILED after a located report when HDF4 fails. */
QUORVEL_API int32_t quorvel_get_scaling(int32_t sd_id, const char *sds_name, int32_t *convention,
                                        double *scale, double *offset);
QUORVEL_API int32_t quorvel_get_scaling_at(int32_t sd_id, int32_t sds_index, int32_t *convention,
                                           double *scale, double *offset);

/* Converts `count` stored values of `number_type` (as SDreaddata gives
 * them, in native order) to physical values in `out`:
 *   QUORVEL_SCALING_NONE      out = stored (scale and offset unused)
 *   QUORVEL_SCALING_CF        out = stored * scale + offset
 *   QUORVEL_SCALING_HDF4_CAL  out = scale * (stored - offset)
 *   QUORVEL_SCALING_LEGACY    out = stored * scale + offset (slope, intercept)
 * with the arithmetic in double.  A value equal to *fill_value (one value of
 * number_type; NULL for none) becomes NaN, as does a NaN stored value.
 * number_type is any numeric DFNT_ code (uchar8, int8-uint64, float32,
 * float64, also native- or little-endian-flagged).
 * Returns QUORVEL_OK (count 0 writes nothing); QUORVEL_REFUSED after a
 * located report for an unknown convention, a character or unknown type,
 * or NULL stored or out with count above 0. */
QUORVEL_API int32_t quorvel_unpack(int32_t convention, double scale, double offset,
                                   int32_t number_type, const void *stored, size_t count,
                                   const void *fill_value, double *out);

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
 *                      storage, vgroups, the SD vgroup's dimensions and
 *                      variables as SDstart reads them, linked-block,
 *                      external, compressed and chunked headers; none of
 *                      the first kinds stored as a special element), and,
 *                      unless SDstart surely reads the SD vgroup instead,
 *                      the dataset groups (NDG, SDG) it falls back to: the
 *                      members HDF4 reads there, each in the file, a
 *                      dimension record of rank 1 or more with number types
 *                      it can read, and at most 100 attributes per group.
 *                      A vgroup member naming an element the file does not
 *                      hold is no fault (HDF4 fails to attach it); nor is a
 *                      member listed twice, except where HDF4's SD layer
 *                      walks the members by ref and would loop (the SD
 *                      vgroup's and dimension vgroups' leading vgroups and
 *                      vdata); nor an empty dimension-vgroup name where
 *                      HDF4 makes no dimension of it.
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
 * Bounds: each byte of the file is read at most three times (the SD
 *   vgroups and their variable and dimension vgroups; the first 16 bytes of
 *   special headers and the dimension records of dataset groups twice;
 *   other headers and descriptor blocks once; bulk data never), plus a sort of
 *   the descriptors and one of each SD vgroup's members: time O(n log n)
 *   in the descriptors and members.  Memory: 12 bytes per descriptor and
 *   12 per vdata header (together less than the file's own size), 8 bytes
 *   per descriptor block, one buffer of at most 1 MiB (a larger vdata
 *   header or vgroup is refused) with 4 bytes per member of the largest SD
 *   vgroup, 8 KiB, 3 bytes per descriptor for what the SD layer reads, and
 *   in a file with dataset groups 4 bytes per annotation; nothing else is
 *   sized from the file.  The reads above go through one 64 KiB block of
 *   read-ahead: one that the block holds costs no system call, another of
 *   at most 64 KiB one or two preads of the aligned blocks it touches, a
 *   longer one a pread of its own (no memory for the block: one pread each,
 *   same verdict).  Chains (descriptor blocks, link tables) are followed
 *   once each: a cycle is refused, never looped.
 *
 * What it cannot see: damaged compressed payloads (HDF4 may still crash
 * decoding them under SDreaddata; quorvel_check_file_flags with
 * QUORVEL_CHECK_PAYLOADS reads them), and data values.  External elements
 * pass when their header is sound: HDF4 opens the file they name when the
 * element is read.  The check holds no state and is safe from any thread.
 * It is quorvel_check_file_flags with flags 0.
 */
QUORVEL_API int32_t quorvel_check_file(const char *path, char *reason, size_t size);

/* Flags of quorvel_check_file_flags. */
#define QUORVEL_CHECK_PAYLOADS 0x1u /* also decode the payloads HDF4 decodes unsafely */

/* quorvel_check_file, and with QUORVEL_CHECK_PAYLOADS, once the structure
 * has passed, the payload of every element stored with a coder whose HDF4
 * 4.2.15 decoder trusts its input or ends the process, decoded with the
 * library's own bounded decoders.  A file is refused where HDF4 would read
 * or write out of bounds, loop or exit while reading it, whole or a slab.
 * A stream must decode to its stated length and, for a dataset, to the
 * bytes its shape takes (the sizes SDstart reads from its dimension
 * vgroups, times its value size), since SDreaddata seeks by the shape:
 *   skipping Huffman  the stream ends before the element's stated length
 *                     is decoded (Hbitread then reads past its buffer);
 *   n-bit             the stream holds fewer bits than the stated length's
 *                     values take (likewise);
 *   deflate           the stream ends (or asks for a preset dictionary)
 *                     before the stated length: HDF4's seek loops forever;
 *                     a damaged stream is not refused, since zlib reports it
 *                     and HDF4 fails the read;
 *   old-style raster  images (RIG, RI8) coded with RLE whose stream ends
 *                     before the image's bytes (DFCIunrle reads past it),
 *                     with IMCOMP whose bytes are fewer than the image's
 *                     blocks, and with JPEG whose stream libjpeg cannot
 *                     decode (HDF4 leaves libjpeg's default error handler in
 *                     place, which calls exit) or whose dimensions exceed
 *                     the image's (HDF4 writes past its buffer); also one
 *                     whose decoding would take more than 256 MiB of
 *                     libjpeg's memory (only a progressive image that
 *                     large does; HDF4 writes sequential ones).
 * The run-length coder of datasets and GR images (COMP_CODE_RLE) is not
 * walked: HDF4's decoder bounds every run by its own buffer and reads a
 * stream that ends short as 0xff bytes.  Elements created and never
 * written pass, as HDF4 reads fill values for them.
 *
 * Results, reason and the structural bounds are quorvel_check_file's;
 * also QUORVEL_REFUSED (reason "unknown check flags 0x...") for a flag bit
 * not defined here, and QUORVEL_NO_MEMORY when a payload's bytes or a
 * decoder's tables cannot be allocated.  Reasons name the element and what
 * is wrong: "skipping-Huffman data (tag 40 ref 3) ends after 1200 of 5760000
 * bytes".
 *
 * Cost of the payloads: each payload listed above is read once and decoded
 * once (JPEG images fully, through libjpeg; n-bit streams are only
 * measured), with one payload's bytes in memory at a time, plus 64 KiB of
 * output for deflate, one scanline for JPEG, and for skipping Huffman
 * 1.5 KiB per skip position (at most one per 9 bits of the stream).
 * Decoding costs less than HDF4's own read of the same data
 * (bench/README.md has the figures). */
QUORVEL_API int32_t quorvel_check_file_flags(const char *path, uint32_t flags, char *reason,
                                             size_t size);

/* ========================================================================
 * Decoders of HDF4's coders.
 *
 * The library's bounded decoders of the coders HDF4 writes into compressed
 * elements, for hosts that read the stored bytes themselves (byte-range
 * references, numcodecs codecs).  The coder codes are HDF4's COMP_CODE_*
 * values, as the compression header and SDgetcompinfo give them.
 */
#define QUORVEL_CODER_RLE 1     /* COMP_CODE_RLE: run-length */
#define QUORVEL_CODER_NBIT 2    /* COMP_CODE_NBIT: n-bit fields */
#define QUORVEL_CODER_SKPHUFF 3 /* COMP_CODE_SKPHUFF: skipping Huffman */

/* Settings of a coded stream, as HDF4's compression header (and
 * SDgetcompinfo's comp_info) holds them.  The caller sets `size` to
 * sizeof(quorvel_coder_params) (QUORVEL_CODER_PARAMS_INIT does); members
 * past `size` read as 0. */
typedef struct quorvel_coder_params {
    uint32_t size;          /* sizeof(quorvel_coder_params) */
    int32_t skip_size;      /* SKPHUFF: bytes the coder cycles over (its tree
                               per byte of a value), 1 or more; comp_info
                               skphuff.skp_size */
    int32_t nbit_type;      /* NBIT: DFNT_ type of the values, 1 to 8 bytes */
    int32_t nbit_sign_ext;  /* NBIT: nonzero to copy the field's top bit into
                               the bits above it */
    int32_t nbit_fill_one;  /* NBIT: nonzero to set the bits outside the field */
    int32_t nbit_start_bit; /* NBIT: the field's highest bit, 0 = a value's
                               lowest, below 8 x the type's size */
    int32_t nbit_bit_len;   /* NBIT: bits of the field, 1 to start_bit + 1 */
} quorvel_coder_params;

#define QUORVEL_CODER_PARAMS_INIT \
    { (uint32_t)sizeof(quorvel_coder_params), 0, 0, 0, 0, 0, 0 }

/* Decodes the coded stream in[0, in_size) into out[0, out_size), exactly
 * as HDF4 4.2.15's decoder of `coder` does, until out_size bytes are
 * written: out_size is the decoded length (the compression header's, the
 * element's bytes: values x type size).  The bytes are the file's, as HDF4
 * hands them to its number conversion: multi-byte values big-endian (or as
 * the dataset's type stores them).  Never reads past in + in_size nor
 * writes past out + out_size.  params may be NULL for RLE.
 * *written (may be NULL) receives the bytes written, on every result.
 * Returns QUORVEL_OK (out_size bytes written; bytes of in past what they
 * took are ignored); QUORVEL_MALFORMED when the stream ends first (HDF4
 * would read past it; the bytes decoded until then are written);
 * QUORVEL_REFUSED for an unknown coder, NULL params for NBIT or SKPHUFF,
 * settings outside the ranges above, NULL in with in_size above 0 or NULL
 * out with out_size above 0; QUORVEL_NO_MEMORY when the skipping-Huffman
 * trees cannot be allocated (about 1.5 KiB per skip position, for at most
 * out_size positions and at most one per 9 bits of in: a position's first
 * byte takes 9 bits or more).  No report on standard error; no state: safe
 * from any thread.  Time is linear in in_size + out_size. */
QUORVEL_API int32_t quorvel_decode(int32_t coder, const quorvel_coder_params *params,
                                   const void *in, size_t in_size, void *out, size_t out_size,
                                   size_t *written);

/* ========================================================================
 * Strided reads.
 */

/* Reads every stride[i]-th value of the named dataset, from start[i],
 * edge[i] values per dimension, into `data` (room for the product of the
 * edges, in the dataset's memory type), the values laid out as SDreaddata
 * lays them out.  start, stride and edge hold one value per dimension of
 * the dataset's rank (any rank); stride NULL means 1 everywhere.
 *
 * The values are those of one SDreaddata with the same vectors, byte for
 * byte.  A request with every stride 1 is read as sd_readdata reads it;
 * when it holds more than 512 KiB of values from two or more chunks of a
 * chunked dataset whose chunks are deflated or stored as they are (and at
 * least a 32nd of its deflated chunks, an 8th of stored ones), on a file
 * no descriptor of the process has open for writing, the chunks are read
 * directly too: their places from the dataset's storage map, each read
 * with pread, inflated (to exactly a chunk's bytes), converted to this
 * host's byte order and its share of the request copied out, the chunks
 * shared out over threads as below (one per 256 KiB of deflated values,
 * 4 MiB of stored ones).  A request with a chunk never written (HDF4
 * gives its fill values) or of any other coder goes through HDF4; a chunk
 * the file does not give in full, or that does not inflate to exactly its
 * bytes, sends the chunks of its part to HDF4, one SDreaddata each.
 * Otherwise blocks of contiguous runs of the last dimension are read and
 * the strided values picked in memory: the extra memory is one block of at
 * most 512 KiB (malloc'd and freed within the call).  When the request
 * spans more than 512 KiB of a plain dataset (one uncompressed, unchunked
 * block) on a file no descriptor of the process has open for writing, the
 * runs are read straight from the file; from 8 MiB spanned the request is
 * cut along its outermost dimension of more than one index into parts that
 * up to four threads, the caller's among them, take in turn (one thread
 * per 4 MiB, no more than the CPUs the calling thread may run on, nor than
 * a positive OMP_NUM_THREADS), one block each; the call starts and joins
 * them.  Those threads block every signal and never call HDF4; HDF4 runs
 * on the caller's thread only.  A compressed,
 * unchunked dataset, a last stride of 1, and every request that is not
 * inside the dataset (start >= 0, edge >= 1, stride >= 1, the last index
 * below the size, records for an unlimited dimension) go to HDF4 as one
 * SDreaddata with the caller's vectors: HDF4 refuses a zero or negative
 * stride and a negative start, and takes an edge of 0 or less its own way.
 *
 * Returns QUORVEL_OK; QUORVEL_NOT_FOUND when the name is not in the file
 * (or NULL), without a report; QUORVEL_HDF_FAILED after the located report
 * "SDreaddata(<id>,[start],[stride] or NULL,[edge],0x<data>) failed.\n"
 * when HDF4 refuses the read, or "SDselect(<sd_id>,<index>) failed.\n";
 * QUORVEL_NO_MEMORY when the block cannot be allocated (nothing read).
 * The dataset access is ended on every path. */
QUORVEL_API int32_t quorvel_read(int32_t sd_id, const char *sds_name, const int32_t *start,
                                 const int32_t *stride, const int32_t *edge, void *data);

/* quorvel_read of the dataset at sds_index (see "Datasets by index" above);
 * QUORVEL_NOT_FOUND, without a report, for an index outside the file's
 * datasets. */
QUORVEL_API int32_t quorvel_read_at(int32_t sd_id, int32_t sds_index, const int32_t *start,
                                    const int32_t *stride, const int32_t *edge, void *data);

/* ========================================================================
 * Storage maps: where the bytes of a dataset or a vdata lie in the file.
 *
 * A map says, for one dataset (or vdata), its number type with its byte
 * order, its shape, its fill value, how its stored bytes are coded, and
 * where they are: a list of pieces, each a file offset and a length, with
 * its place in the array.  A reader that knows HDF4's codings can then read
 * the values from the bytes alone, without HDF4 (the reference sets of
 * quorvel_refs_json are built from these maps).  The maps come from HDF4's
 * own inquiry calls (SDgetchunkinfo, SDgetcompinfo, SDgetexternalinfo,
 * SDgetdatainfo, VSgetdatainfo), so they describe the bytes HDF4 itself
 * reads.  Maps trust the file as HDF4 does: run quorvel_check_file on a
 * file you did not write before opening it.
 */

/* Layouts (quorvel_map.layout). */
#define QUORVEL_LAYOUT_EMPTY 0      /* nothing stored yet: no pieces, every value is absent */
#define QUORVEL_LAYOUT_CONTIGUOUS 1 /* one piece holding the values in row-major order */
#define QUORVEL_LAYOUT_LINKED                                 \
    2 /* linked blocks (an unlimited dataset appended several \
         times, a vdata written in several goes): pieces in   \
         the order of the values they hold */
#define QUORVEL_LAYOUT_COMPRESSED                                                        \
    3                             /* one coded stream of all values, without chunks: one \
                                     piece, or its linked blocks in stream order */
#define QUORVEL_LAYOUT_CHUNKED 4  /* one piece per written chunk; unwritten chunks have none */
#define QUORVEL_LAYOUT_EXTERNAL 5 /* one piece in the file external_path names */

/* Codings of the stored bytes (quorvel_map.coder) are the QUORVEL_COMPRESS_
 * codes above, and this one, which quorvel_set_storage does not write: */
#define QUORVEL_COMPRESS_NBIT                            \
    6 /* n-bit: coder_params start bit, bit length, sign \
         extension, fill with ones */

/* One piece of stored bytes. */
typedef struct quorvel_map_piece {
    int64_t offset;                  /* first byte in the file (or the external file) */
    int64_t length;                  /* bytes stored there */
    int64_t position;                /* where its bytes belong: CONTIGUOUS, LINKED and
                                        EXTERNAL: byte offset in the row-major stored
                                        values (a multiple of the row size starts a
                                        row); COMPRESSED: offset in the coded stream;
                                        CHUNKED: 0 */
    int32_t chunk[QUORVEL_MAX_DIMS]; /* CHUNKED: the chunk's coordinates in chunks,
                                        dimension 0 first; else zeros */
} quorvel_map_piece;

/* One field of a vdata record. */
typedef struct quorvel_map_field {
    char name[QUORVEL_NAME_SIZE]; /* field name */
    int32_t number_type;          /* DFNT_ code as stored, byte-order flags kept */
    int32_t little_endian;        /* 1 when stored little-endian, 0 big-endian */
    int32_t order;                /* values per record */
    int32_t offset;               /* byte offset of the field in a stored record */
} quorvel_map_field;

/* The map of one dataset or vdata (quorvel_map_sds, quorvel_map_vdata). */
typedef struct quorvel_map {
    char name[QUORVEL_NAME_SIZE];   /* dataset or vdata name */
    int32_t number_type;            /* dataset: DFNT_ code as stored, with HDF4's byte-order
                                       flags; vdata: 0 (see fields) */
    int32_t little_endian;          /* 1 when the values are stored little-endian */
    int32_t element_size;           /* bytes per stored value (vdata: per record) */
    int32_t rank;                   /* dimensions (a vdata: 1) */
    int32_t dims[QUORVEL_MAX_DIMS]; /* sizes; an unlimited dimension 0 holds the records
                                       written (a vdata: its records) */
    int32_t unlimited;              /* 1 when dimension 0 is unlimited */
    int32_t layout;                 /* QUORVEL_LAYOUT_* */
    int32_t chunk_lengths[QUORVEL_MAX_DIMS]; /* CHUNKED: values per chunk per dimension
                                                (edge chunks are stored whole); else 0 */
    int32_t coder;                           /* QUORVEL_COMPRESS_* of the stored bytes (every chunk
                                                of a chunked dataset the same) */
    int32_t coder_params[4];                 /* DEFLATE: level; SKPHUFF: skip size; NBIT: start bit,
                                                bit length, sign extension, fill one; SZIP:
                                                options mask, pixels per block; else zeros */
    int32_t has_fill;                        /* 1 when the dataset declares a fill value */
    unsigned char fill_value[8];             /* the declared fill value, one value as SDgetfillvalue
                                                gives it (native order); zeros when none */
    unsigned char absent_value[8];           /* one value, native order: what HDF4 reads where
                                                nothing is stored (unwritten chunks, an empty
                                                dataset, past the end of a short element) */
    char *external_path;                     /* EXTERNAL: the file name as stored (relative names
                                                are HDF4's, resolved from the reading process's
                                                directory); else NULL */
    int32_t interlaced;                      /* vdata: 1 records field after field (FULL_INTERLACE),
                                                0 each field's values together; dataset: 1 */
    int32_t field_count;                     /* vdata: fields per record; dataset: 0 */
    quorvel_map_field *fields;               /* vdata: field_count fields in stored order */
    size_t piece_count;                      /* number of pieces */
    quorvel_map_piece *pieces;               /* piece_count pieces, NULL when none */
} quorvel_map;

/* Maps the dataset `sds_name` (or, _at, the dataset of index sds_index, as
 * SDselect counts) of an open SD file into a new *map, which the caller
 * releases with quorvel_map_free.  Pieces: CHUNKED in row-major order of
 * the chunk coordinates, the others in the order of the values (or the
 * stream) they hold.  Opens and ends its own access (safe before writes,
 * unlike SDgetchunkinfo on a writing access); reads one value through
 * SDreaddata to learn absent_value when some values are absent.  Time:
 * one HDF4 inquiry per chunk of the chunk grid.
 * Returns QUORVEL_OK; QUORVEL_NOT_FOUND (no report, *map NULL) for a name
 * or index that is not in the file; QUORVEL_REFUSED after a located report
 * for a NULL name or map; QUORVEL_HDF_FAILED after a located report when
 * an HDF4 inquiry fails; QUORVEL_NO_MEMORY (nothing kept). */
QUORVEL_API int32_t quorvel_map_sds(int32_t sd_id, const char *sds_name, quorvel_map **map);
QUORVEL_API int32_t quorvel_map_sds_at(int32_t sd_id, int32_t sds_index, quorvel_map **map);

/* Maps the vdata of reference vdata_ref (VSgetid gives them) of a file
 * opened with Hopen and started with Vstart: its records as one structured
 * value each (element_size bytes, the fields in stored order), dims[0]
 * records, layout CONTIGUOUS, LINKED or EMPTY, coder NONE.  Results as
 * quorvel_map_sds; QUORVEL_NOT_FOUND when VSattach refuses the reference. */
QUORVEL_API int32_t quorvel_map_vdata(int32_t file_id, int32_t vdata_ref, quorvel_map **map);

/* Releases a map and everything it points to; NULL is fine. */
QUORVEL_API void quorvel_map_free(quorvel_map *map);

/* ========================================================================
 * Reference sets: HDF4 datasets read through Zarr, without HDF4.
 *
 * quorvel_refs_json writes, for one file, a reference set in the reference
 * file format's version 1 (read by fsspec's ReferenceFileSystem and any
 * Zarr version 2 reader):
 *   {"version": 1, "refs": {key: value, ...}}
 * where each value is the text of a JSON document, inline data
 * ("base64:..."), or [url, offset, length] naming file bytes.  Keys:
 *   .zgroup           {"zarr_format": 2}
 *   .zattrs           the file attributes (every value; text whole, its
 *                     trailing zero bytes dropped; one value as a scalar,
 *                     several as a list), and "quorvel_unmapped":
 *                     {key: reason} for each dataset or vdata a Zarr reader
 *                     cannot read from the references (rank 0, a coder no
 *                     Zarr codec decodes, szip, linked blocks that do not
 *                     fall on chunk rows, bytes past the end of the file, a
 *                     missing external file; a vdata whose fields are not
 *                     interlaced or whose blocks split records)
 *   KEY/.zarray       shape, chunks, dtype with its byte order (">f4",
 *                     "<i2", "|u1"; char8 is "|S1"), compressor null or
 *                     {"id": "zlib", "level": N} (or a quorvel codec, see
 *                     codecs), fill_value (the dataset's, null when it
 *                     declares none), order "C", filters null
 *   KEY/.zattrs       _ARRAY_DIMENSIONS (the dataset's own dimension
 *                     names), every attribute, and HDF4 calibration
 *                     (calibrated_nt present: physical = scale_factor *
 *                     (stored - add_offset)) rewritten for CF decoders:
 *                     scale_factor = scale, add_offset = -scale * offset
 *   KEY/i.j...        one per chunk: [url, offset, length] of its bytes
 * With the vdatas option, vdatas (those VSgetvdatas lists: not the SD
 * layer's own, not attributes) are arrays of records: shape [records],
 * dtype the fields packed in stored order ([[name, ">f4"], [name, ">i2",
 * [order]], [name, "|S5"], ...]; a char8 field is one text of its order),
 * compressor and fill_value null, chunks cut as contiguous datasets are
 * (whole records, none across two linked blocks); .zattrs holds
 * _ARRAY_DIMENSIONS ["KEY:records"] and the vdata's own attributes (not its
 * fields').
 * Chunked datasets keep their chunks (a chunk never written gets an inline
 * chunk of what HDF4 reads there, coded as the others, so readers that
 * raise on a missing key read it right: zlib, or with codecs HDF4's own
 * RLE, n-bit and skipping-Huffman coding of it; none where the value does
 * not fit its n-bit field, since the field cannot give it back); a compressed dataset without
 * chunks is one chunk; contiguous, linked-block and external datasets are
 * cut into chunks of whole rows of dimension 0 of about chunk_bytes,
 * without copying data (the row counts are chosen so that no chunk spans
 * two blocks; an edge chunk's range runs on past the data, inside the
 * file, or the rows divide the dimension).
 *
 * Keys of datasets (KEY): the dataset name with each '/' as '_' and a '_'
 * before a leading '.'; a dataset whose key an earlier one (in SDselect
 * index order) already took is KEY~N, N its index.  Keys of vdatas, after
 * every dataset's: "vdata:" and the vdata name with each '/' as '_'; while
 * a dataset or an earlier vdata (in reference order) has that key, "~REF"
 * (the vdata's reference number) is added.
 */

/* Options of quorvel_refs_json.  The caller sets `size` to
 * sizeof(quorvel_refs_options) (QUORVEL_REFS_OPTIONS_INIT does); the
 * library reads only the members that `size` covers. */
typedef struct quorvel_refs_options {
    uint32_t size;       /* sizeof(quorvel_refs_options) */
    const char *url;     /* URL written for the file's bytes; NULL: its absolute path.
                            External files are named relative to its folder. */
    int64_t chunk_bytes; /* bytes per chunk of contiguous datasets; 0: 4 MiB */
    int32_t codecs;      /* 1: name the quorvel codecs (quorvel_rle, quorvel_nbit,
                            quorvel_skphuff, registered by the Python package) for
                            those coders; 0: such datasets are unmapped */
    int32_t vdatas;      /* 1: vdatas are arrays of records too; 0 (the default):
                            datasets only, since xarray's decoders cannot read a
                            structured array with big-endian fields (zarr can).
                            Read only when size covers it. */
} quorvel_refs_options;

#define QUORVEL_REFS_OPTIONS_INIT \
    { (uint32_t)sizeof(quorvel_refs_options), NULL, 0, 0, 0 }

/* Writes the reference set of the HDF4 file at `path` into *text (malloc'd,
 * zero-terminated; free it with free()) and its length into *length (may be
 * NULL).  options NULL means the defaults.  The file is checked first
 * (quorvel_check_file) and opened read-only with SDstart; it is closed
 * again on every path.  Text attributes that are not UTF-8 have each bad
 * byte replaced by U+FFFD.
 * Returns QUORVEL_OK; QUORVEL_NOT_FOUND when the path cannot be opened;
 * QUORVEL_MALFORMED when the check refuses the file (reason says why, as
 * quorvel_check_file gives it; reason may be NULL or size 0);
 * QUORVEL_HDF_FAILED after a located report when HDF4 cannot open it;
 * QUORVEL_REFUSED after a located report for a NULL path or text or an
 * options size below that of the first version; QUORVEL_NO_MEMORY.  On
 * failure *text is NULL. */
QUORVEL_API int32_t quorvel_refs_json(const char *path, const quorvel_refs_options *options,
                                      char **text, size_t *length, char *reason, size_t size);

#ifdef __cplusplus
}
#endif

#endif /* QUORVEL_H */
