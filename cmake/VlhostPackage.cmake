# cmake -DBIN=<program> -DOUT=<dist/vlhost-linux-arch> -DGZIP=<gzip> -P VlhostPackage.cmake
# Writes OUT.gz (reproducible: no name, no time stamp) and OUT.sha256 (lower-case
# SHA-256 of the program itself, as sha256sum prints it).
get_filename_component(_dir ${OUT} DIRECTORY)
file(MAKE_DIRECTORY ${_dir})
execute_process(COMMAND ${GZIP} -9 -n -c ${BIN} OUTPUT_FILE ${OUT}.gz.part RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "gzip ${BIN} failed: ${rc}")
endif()
file(RENAME ${OUT}.gz.part ${OUT}.gz)
file(SHA256 ${BIN} digest)
string(TOLOWER "${digest}" digest)
file(WRITE ${OUT}.sha256.part "${digest}\n")
file(RENAME ${OUT}.sha256.part ${OUT}.sha256)
