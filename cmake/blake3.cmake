# The official BLAKE3 C implementation, from the sources Debian ships in librust-blake3-dev.
file(GLOB _mf_blake3_dirs LIST_DIRECTORIES true /usr/share/cargo/registry/blake3-*/c)
list(SORT _mf_blake3_dirs)
list(POP_BACK _mf_blake3_dirs MF_BLAKE3_DIR)
if(NOT MF_BLAKE3_DIR OR NOT EXISTS "${MF_BLAKE3_DIR}/blake3.c")
  message(FATAL_ERROR "BLAKE3 C sources not found under /usr/share/cargo/registry/blake3-*/c: run scripts/setup.sh (package librust-blake3-dev)")
endif()
message(STATUS "BLAKE3 sources: ${MF_BLAKE3_DIR}")

add_library(blake3 STATIC
  ${MF_BLAKE3_DIR}/blake3.c
  ${MF_BLAKE3_DIR}/blake3_dispatch.c
  ${MF_BLAKE3_DIR}/blake3_portable.c
  ${MF_BLAKE3_DIR}/blake3_sse2_x86-64_unix.S
  ${MF_BLAKE3_DIR}/blake3_sse41_x86-64_unix.S
  ${MF_BLAKE3_DIR}/blake3_avx2_x86-64_unix.S
  ${MF_BLAKE3_DIR}/blake3_avx512_x86-64_unix.S)
target_include_directories(blake3 SYSTEM PUBLIC ${MF_BLAKE3_DIR})
set_target_properties(blake3 PROPERTIES POSITION_INDEPENDENT_CODE ON)
