# Writes quillmarsh.pc at install time, so that its prefix is the one installed to (including
# `cmake --install --prefix DIR`), not the one configured. Run through install(CODE) with
# quillmarsh_pc_template, quillmarsh_pc_output, quillmarsh_pc_libdir, quillmarsh_pc_includedir (as
# configured: relative to the prefix or absolute), quillmarsh_pc_version, quillmarsh_pc_requires and
# quillmarsh_pc_requires_private set.
set(quillmarsh_pc_prefix "${CMAKE_INSTALL_PREFIX}")
foreach(dir libdir includedir)
  if(NOT IS_ABSOLUTE "${quillmarsh_pc_${dir}}")
    set(quillmarsh_pc_${dir} "\${prefix}/${quillmarsh_pc_${dir}}")
  endif()
endforeach()
configure_file("${quillmarsh_pc_template}" "${quillmarsh_pc_output}" @ONLY)
