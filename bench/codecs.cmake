# The codec libraries beside their references: Debian's msgpack C library and
# OpenSSL's Base64 blocks, linked into this benchmark only; the CSV reader beside plain
# strtod and QByteArray::toDouble parsing.
pkg_check_modules(MSGPACKC IMPORTED_TARGET msgpack)
if(MSGPACKC_FOUND)
  vela_bench(bench_codecs ${CMAKE_CURRENT_LIST_DIR}/CodecsBench.cpp
    DEPS LuaLibs Lua Core PkgConfig::MSGPACKC OpenSSL::Crypto)
else()
  message(STATUS "msgpack C library not found (libmsgpack-dev): bench_codecs is not built")
endif()
