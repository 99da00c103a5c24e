# Embedded interface assets and deployment settings of velmaris_host.
# Included by host/CMakeLists.txt once the velmaris_host target exists:
#   include(${CMAKE_CURRENT_SOURCE_DIR}/assets.cmake)
# Paths are taken from this file's folder, so the include works from any directory that
# defines velmaris_host.

set(_vm_host_dir ${CMAKE_CURRENT_LIST_DIR})
set(VELMARIS_UI_BUILD_DIR "${_vm_host_dir}/../ui/build" CACHE PATH
    "Static build of the web interface embedded in the executable (npm run build in ui/)")

find_package(PkgConfig REQUIRED)
pkg_check_modules(VM_ASSETS_BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
pkg_check_modules(VM_ASSETS_BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
pkg_check_modules(VM_ASSETS_SODIUM REQUIRED IMPORTED_TARGET libsodium)

# The generator, built for the build machine before the table is needed.
if(NOT TARGET velmaris_embed_assets)
  add_executable(velmaris_embed_assets
    ${_vm_host_dir}/tools/embed_assets.cpp
    ${_vm_host_dir}/src/assets_hashing.cpp)
  target_include_directories(velmaris_embed_assets PRIVATE ${_vm_host_dir}/include)
  target_link_libraries(velmaris_embed_assets PRIVATE PkgConfig::VM_ASSETS_BROTLIENC PkgConfig::VM_ASSETS_SODIUM)
endif()

# Any file added, removed or changed in the build folder regenerates the table: a changed file
# through DEPENDS; an added or removed one through the re-run of the configure step that
# CONFIGURE_DEPENDS triggers, which rewrites the file list (only when it differs).
file(GLOB_RECURSE _vm_ui_files CONFIGURE_DEPENDS LIST_DIRECTORIES false "${VELMARIS_UI_BUILD_DIR}/*")
set(_vm_assets_cpp ${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp)
set(_vm_assets_list ${CMAKE_BINARY_DIR}/generated/embedded_assets.files)
string(REPLACE ";" "\n" _vm_ui_list "${VELMARIS_UI_BUILD_DIR}\n${_vm_ui_files}")
file(CONFIGURE OUTPUT ${_vm_assets_list} CONTENT "${_vm_ui_list}\n" @ONLY)
add_custom_command(
  OUTPUT ${_vm_assets_cpp}
  COMMAND velmaris_embed_assets ${VELMARIS_UI_BUILD_DIR} ${_vm_assets_cpp}
  DEPENDS velmaris_embed_assets ${_vm_assets_list} ${_vm_ui_files}
  COMMENT "Embedding the interface assets"
  VERBATIM)
set_source_files_properties(${_vm_assets_cpp} PROPERTIES GENERATED TRUE COMPILE_OPTIONS "-g0")
target_sources(velmaris_host PRIVATE ${_vm_assets_cpp})
target_include_directories(velmaris_host PUBLIC ${_vm_host_dir}/include)
target_link_libraries(velmaris_host PRIVATE
  PkgConfig::VM_ASSETS_BROTLIENC PkgConfig::VM_ASSETS_BROTLIDEC PkgConfig::VM_ASSETS_SODIUM)

# Deployment defaults from the top-level cache variables, on the one source that reads them.
set_property(SOURCE ${_vm_host_dir}/src/settings.cpp APPEND PROPERTY COMPILE_DEFINITIONS
  "VELMARIS_CLOUD_ORIGIN=\"${VELMARIS_CLOUD_ORIGIN}\""
  "VELMARIS_DOWNLOAD_ORIGIN=\"${VELMARIS_DOWNLOAD_ORIGIN}\""
  "VELMARIS_UPDATER_PUBKEY=\"${VELMARIS_UPDATER_PUBKEY}\""
  "VELMARIS_FFMPEG_ARCHIVE_SHA256=\"${VELMARIS_FFMPEG_ARCHIVE_SHA256}\"")
