#pragma once
// libzip's functions, loaded the first time an archive is opened or written rather than
// at the program's start (libzip brings libcrypto along). Each member has the name and
// type of the libzip function: ZipApi().zip_open(...).

#include <zip.h>

#define VELA_ZIP_FUNCTIONS(X)                                                                           \
  X(zip_open) X(zip_close) X(zip_discard) X(zip_strerror) X(zip_error_init_with_code) X(zip_error_fini) \
  X(zip_error_strerror) X(zip_get_num_entries) X(zip_get_name) X(zip_name_locate) X(zip_source_buffer)  \
  X(zip_source_file) X(zip_source_free) X(zip_file_add) X(zip_set_file_compression) X(zip_fopen_index)  \
  X(zip_fread) X(zip_fclose) X(zip_file_strerror)

struct TZipApi {
#define VELA_ZIP_MEMBER(name) decltype(&::name) name;
  VELA_ZIP_FUNCTIONS(VELA_ZIP_MEMBER)
#undef VELA_ZIP_MEMBER
};

// The functions, loaded once whichever thread asks first. Raises TError
// "Can't load libzip.so.4" when the library cannot be loaded.
const TZipApi& ZipApi();
