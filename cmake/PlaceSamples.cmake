# cmake -DSOURCE=<samples> -DTARGET=<bin/Samples> -DMANIFEST=<file> -P PlaceSamples.cmake
#
# Places the sample projects beside the program without ever overwriting a user's work:
# a file is copied where it is missing, and replaced only when it is still the copy that
# an earlier build placed (its hash is the one the manifest recorded). A file the user
# changed (or made) stays as it is, and so do files the samples do not have. The
# manifest lists "<hash> <relative path>" for every file placed.
foreach(var SOURCE TARGET MANIFEST)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "PlaceSamples: ${var} is not set")
  endif()
endforeach()

set(_placed "")
if(EXISTS "${MANIFEST}")
  file(STRINGS "${MANIFEST}" _lines)
  foreach(_line IN LISTS _lines)
    string(FIND "${_line}" " " _blank)
    if(_blank GREATER 0)
      string(SUBSTRING "${_line}" 0 ${_blank} _hash)
      math(EXPR _start "${_blank} + 1")
      string(SUBSTRING "${_line}" ${_start} -1 _path)
      string(MAKE_C_IDENTIFIER "${_path}" _key)
      set(_old_${_key} "${_hash}")
    endif()
  endforeach()
endif()

file(GLOB_RECURSE _files LIST_DIRECTORIES false RELATIVE "${SOURCE}" "${SOURCE}/*")
list(SORT _files)
set(_manifest "")
foreach(_path IN LISTS _files)
  string(MAKE_C_IDENTIFIER "${_path}" _key)
  file(SHA256 "${SOURCE}/${_path}" _new)
  set(_dest "${TARGET}/${_path}")
  set(_record "${_new}")
  if(NOT EXISTS "${_dest}")
    get_filename_component(_dir "${_dest}" DIRECTORY)
    file(MAKE_DIRECTORY "${_dir}")
    file(COPY_FILE "${SOURCE}/${_path}" "${_dest}")
  else()
    file(SHA256 "${_dest}" _there)
    if(_there STREQUAL _new)
      # Already the sample's own file.
    elseif(DEFINED _old_${_key} AND _there STREQUAL _old_${_key})
      # Still what an earlier build placed: the newer sample replaces it.
      file(COPY_FILE "${SOURCE}/${_path}" "${_dest}")
    else()
      message(STATUS "Samples: kept '${_dest}', changed since it was placed")
      # Remember what was placed before (if anything), so that the file is replaced
      # once the user's change is undone.
      if(DEFINED _old_${_key})
        set(_record "${_old_${_key}}")
      else()
        set(_record "-")
      endif()
    endif()
  endif()
  string(APPEND _manifest "${_record} ${_path}\n")
endforeach()
file(WRITE "${MANIFEST}" "${_manifest}")
