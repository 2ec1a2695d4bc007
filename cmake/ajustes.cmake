# Build settings. Every value here is fixed at build time; nothing is read from a file at run time.
set(MF_MANIFEST_KEY "mf-manifest-key-0123456789abcdef" CACHE STRING
    "Manifest cipher key: 32 printable ASCII characters, shared with the depot's publisher")
string(LENGTH "${MF_MANIFEST_KEY}" _mf_largo)
if(NOT _mf_largo EQUAL 32 OR NOT MF_MANIFEST_KEY MATCHES "^[ -~]+$")
  message(FATAL_ERROR "MF_MANIFEST_KEY must be exactly 32 printable ASCII characters")
endif()

set(MF_DEPOT_BASE_DEFAULT "http://127.0.0.1:4568/depot" CACHE STRING
    "Depot base address placed in MF_DEPOT_BASE when it is absent")

# Pinned BLAKE3 digests of the five pinned game files (lower-case hex, 64 characters).
# The defaults are those of the sample release that tools/publicar publishes (cmake/pines.cmake):
# it is read first so that its values become the cache defaults; a value given with -D wins. An
# empty cached value (a build folder configured before pines.cmake existed) counts as unset.
foreach(_mf_pin PAKVAULT MFRT RENDER9 HUB SESSION)
  if(DEFINED CACHE{MF_PIN_${_mf_pin}} AND "$CACHE{MF_PIN_${_mf_pin}}" STREQUAL "")
    unset(MF_PIN_${_mf_pin} CACHE)
  endif()
endforeach()
include(${CMAKE_CURRENT_LIST_DIR}/pines.cmake OPTIONAL)
foreach(_mf_pin PAKVAULT MFRT RENDER9 HUB SESSION)
  set(MF_PIN_${_mf_pin} "" CACHE STRING "Pinned BLAKE3 digest")
endforeach()
foreach(_mf_pin PAKVAULT MFRT RENDER9 HUB SESSION)
  if(NOT MF_PIN_${_mf_pin} MATCHES "^[0-9a-f]*$")
    message(FATAL_ERROR "MF_PIN_${_mf_pin} must be lower-case hexadecimal")
  endif()
endforeach()
