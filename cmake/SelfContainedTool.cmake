# Whether vexora-settings is linked self-contained, and the static jsoncpp it
# is then linked with.
#
# A `get` on a small file is over in a few hundred microseconds, most of
# which the dynamic loader spends mapping and relocating the tool's shared
# libraries (ours, jsoncpp, libstdc++, libm, libgcc_s). Self-contained, the
# tool is made of the library's objects (vexora_objects), jsoncpp compiled
# from Debian's source package into a static archive (Debian ships jsoncpp
# only as a shared library; scripts/jsoncpp-source.sh fetches the source of
# the installed libjsoncpp-dev's version) and the static C++ run-time. Only
# the C library stays shared.
#
# VEXORA_SELF_CONTAINED_TOOL:
#   OFF   the tool links the shared library, as every other program does
#   ON    self-contained; a missing or mismatched jsoncpp source is an error
#   AUTO  self-contained when the jsoncpp source is there and matches (the
#         default preset), otherwise OFF, which the configure output says
# Under the sanitizers the tool stays dynamic: their run-times intercept the
# C++ run-time's functions (exceptions, operator new) through the dynamic
# linker, which a static libstdc++ would bypass.
#
# Sets VEXORA_TOOL_SELF_CONTAINED (TRUE or FALSE), also in the cache for
# the checks of the installed tool (.ci/stages/20-install.sh), and, when
# TRUE, defines the static library vexora_jsoncpp_static.
set(VEXORA_SELF_CONTAINED_TOOL OFF CACHE STRING
  "Link vexora-settings with the library's objects, a static jsoncpp and the static C++ run-time: OFF, ON or AUTO")
set_property(CACHE VEXORA_SELF_CONTAINED_TOOL PROPERTY STRINGS OFF ON AUTO)
set(VEXORA_JSONCPP_SOURCE_DIR ${PROJECT_SOURCE_DIR}/build/third_party/jsoncpp CACHE PATH
  "Debian's jsoncpp source tree (scripts/jsoncpp-source.sh) for the self-contained vexora-settings")

set(VEXORA_TOOL_SELF_CONTAINED FALSE)
set(_vexora_mode ${VEXORA_SELF_CONTAINED_TOOL})
string(TOUPPER "${_vexora_mode}" _vexora_mode)
if(NOT _vexora_mode MATCHES "^(ON|OFF|AUTO)$")
  message(FATAL_ERROR "VEXORA_SELF_CONTAINED_TOOL is '${VEXORA_SELF_CONTAINED_TOOL}', not OFF, ON or AUTO")
endif()

# Why the tool cannot be self-contained; empty when it can.
set(_vexora_why "")
set(_vexora_source ${VEXORA_JSONCPP_SOURCE_DIR})
set(_vexora_version_header ${_vexora_source}/include/json/version.h)
if(VEXORA_SANITIZE)
  set(_vexora_why "the sanitizers need the shared C++ run-time")
elseif(NOT EXISTS ${_vexora_version_header} OR NOT EXISTS ${_vexora_source}/src/lib_json/json_value.cpp)
  set(_vexora_why "no jsoncpp source tree in ${_vexora_source} (scripts/jsoncpp-source.sh)")
else()
  # The archive is compiled from these sources, but the library's objects
  # were compiled against the installed headers: both must be one version.
  file(STRINGS ${_vexora_version_header} _vexora_line REGEX "^#define JSONCPP_VERSION_STRING ")
  string(REGEX REPLACE ".*\"(.*)\".*" "\\1" _vexora_source_version "${_vexora_line}")
  if(NOT _vexora_source_version VERSION_EQUAL jsoncpp_VERSION)
    set(_vexora_why "the jsoncpp source in ${_vexora_source} is version '${_vexora_source_version}', the installed jsoncpp ${jsoncpp_VERSION}")
  endif()
endif()

if(_vexora_mode STREQUAL "OFF")
  message(STATUS "vexora-settings: linked to the shared libraries")
elseif(_vexora_why STREQUAL "")
  set(VEXORA_TOOL_SELF_CONTAINED TRUE)
  message(STATUS "vexora-settings: self-contained (jsoncpp ${_vexora_source_version} from ${_vexora_source})")
elseif(_vexora_mode STREQUAL "ON")
  message(FATAL_ERROR "VEXORA_SELF_CONTAINED_TOOL is ON, but ${_vexora_why}")
else()
  message(STATUS "vexora-settings: linked to the shared libraries (${_vexora_why})")
endif()

set(VEXORA_TOOL_SELF_CONTAINED ${VEXORA_TOOL_SELF_CONTAINED} CACHE INTERNAL
  "Whether this build links vexora-settings self-contained" FORCE)

if(VEXORA_TOOL_SELF_CONTAINED)
  # jsoncpp's own library sources, built with the project's compiler flags
  # and definitions but not with its warnings (vexora_warnings): they are not
  # our code. Its headers are system headers to whoever includes them, as
  # the installed ones are.
  add_library(vexora_jsoncpp_static STATIC
    ${_vexora_source}/src/lib_json/json_reader.cpp
    ${_vexora_source}/src/lib_json/json_value.cpp
    ${_vexora_source}/src/lib_json/json_writer.cpp)
  target_include_directories(vexora_jsoncpp_static SYSTEM PUBLIC ${_vexora_source}/include)
  set_target_properties(vexora_jsoncpp_static PROPERTIES POSITION_INDEPENDENT_CODE ON)
  # One section per function, so that the tool's link drops what it never
  # calls (--gc-sections, tools/CMakeLists.txt).
  target_compile_options(vexora_jsoncpp_static PRIVATE -ffunction-sections -fdata-sections)
endif()
