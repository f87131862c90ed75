# Finds zstd for the build and for the installed package config. zstd ships a CMake package on some
# systems and only a pkg-config file (libzstd.pc) on others; either way the result is the target
# zstd::libzstd_shared, which quillmarsh::dat links, and quillmarsh_zstd_FOUND.
set(quillmarsh_zstd_FOUND TRUE)
if(NOT TARGET zstd::libzstd_shared)
  find_package(zstd CONFIG QUIET)
endif()
if(NOT TARGET zstd::libzstd_shared)
  find_package(PkgConfig QUIET)
  if(PkgConfig_FOUND)
    pkg_check_modules(quillmarsh_zstd QUIET IMPORTED_TARGET libzstd)
  endif()
  if(TARGET PkgConfig::quillmarsh_zstd)
    add_library(zstd::libzstd_shared INTERFACE IMPORTED)
    set_target_properties(zstd::libzstd_shared PROPERTIES INTERFACE_LINK_LIBRARIES PkgConfig::quillmarsh_zstd)
  else()
    set(quillmarsh_zstd_FOUND FALSE)
  endif()
endif()
