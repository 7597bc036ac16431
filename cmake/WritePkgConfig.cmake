# Writes vexorasettings.pc at install time, for the prefix being installed
# into (CMAKE_INSTALL_PREFIX as `cmake --install` sets it). Given by the
# install rule of src/CMakeLists.txt: VEXORA_PC_IN, VEXORA_PC_OUT, the
# library and include folders VEXORA_PC_LIBDIR and VEXORA_PC_INCLUDEDIR
# (relative to the prefix, or absolute), PROJECT_DESCRIPTION and
# PROJECT_VERSION.
set(VEXORA_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
string(REGEX REPLACE "(.)/+$" "\\1" VEXORA_PC_PREFIX "${VEXORA_PC_PREFIX}")
foreach(kind LIBDIR INCLUDEDIR)
  if(NOT IS_ABSOLUTE "${VEXORA_PC_${kind}}")
    # ${prefix} in the file, so that a caller may still override it with
    # pkg-config --define-variable=prefix=...
    set(VEXORA_PC_${kind} "\${prefix}/${VEXORA_PC_${kind}}")
  endif()
endforeach()
configure_file("${VEXORA_PC_IN}" "${VEXORA_PC_OUT}" @ONLY)
