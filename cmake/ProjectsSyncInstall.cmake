# Install rules of the libraries and the CMake package that exports them, so
# that another CMake project can find_package(ProjectsSync) and link
# ProjectsSync::<module>, or another build read projects_sync.pc; and the
# hardening flags the installed binaries are built with.
#
# Public headers keep the folders of src/ under include/projects_sync/, and a
# consumer puts only include/ on its path: #include <projects_sync/records/unit.h>.
# In the source tree the headers include each other as "core/error.h"; the
# installed copies say "projects_sync/core/error.h", so that a consumer's own
# core/error.h never stands in for ours. Headers under an internal/ folder
# are not installed.
#
# Installed files belong to one of two components, which are the two Debian
# packages: tool (the program, its documents and units) and dev (headers,
# static libraries, CMake and pkg-config files).

# The multiarch library folder (lib/x86_64-linux-gnu) wherever the compiler
# has one, as Debian builds its packages, whatever the prefix: unless given,
# or replacing the plain lib that GNUInstallDirs chose in an older build folder.
if(CMAKE_LIBRARY_ARCHITECTURE AND (NOT DEFINED CACHE{CMAKE_INSTALL_LIBDIR} OR
   (DEFINED CACHE{_GNUInstallDirs_LAST_CMAKE_INSTALL_PREFIX} AND CMAKE_INSTALL_LIBDIR STREQUAL "lib")))
  set(CMAKE_INSTALL_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE} CACHE PATH "Object code libraries (lib)" FORCE)
endif()
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(PROJECTS_SYNC_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/ProjectsSync)
set(PROJECTS_SYNC_LIBRARY_MODULES core horal sql quarn records http nimbra unit_directory)

# The flags of dpkg-buildflags' hardening (stack protector, fortified
# functions, full RELRO with immediate binding, PIE) for every target. Not
# with sanitizers, which replace the checked functions themselves, and not at
# -O0, where _FORTIFY_SOURCE does nothing and warns.
option(PROJECTS_SYNC_HARDENING "Build with the hardening flags of Debian's packages" ON)
if(PROJECTS_SYNC_HARDENING AND NOT PROJECTS_SYNC_SANITIZE)
  include(CheckPIESupported)
  check_pie_supported(LANGUAGES CXX)
  add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security
                      $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
  add_link_options(-Wl,-z,relro -Wl,-z,now)
endif()

# projects_sync_install_strip(<target> <destination> <component>)
# When installing with stripping (cmake --install --strip, or cpack, which
# strips the package's files), strips the installed <target> the way Debian's
# packages are: no debug sections, no .comment or .note, and archives without
# time stamps. CMake's own stripping leaves those sections and skips archives.
function(projects_sync_install_strip target destination component)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL STATIC_LIBRARY)
    set(options --strip-debug --enable-deterministic-archives)
  else()
    set(options --strip-unneeded)
  endif()
  list(APPEND options --remove-section=.comment --remove-section=.note)
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_STRIP}\" ${options}
                              \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}/$<TARGET_FILE_NAME:${target}>\"
                      COMMAND_ERROR_IS_FATAL ANY)
    endif()" COMPONENT ${component})
endfunction()

# projects_sync_install_headers(<module>)
# Installs the public headers of src/<module> (subfolders kept, internal/
# left out) under include/projects_sync/<module>/, each with the includes of
# our modules' headers spelt "projects_sync/<module>/...". The rewritten
# copies are made at build time under <build>/include.
function(projects_sync_install_headers module)
  file(GLOB_RECURSE headers CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  list(FILTER headers EXCLUDE REGEX "(^|/)internal/")
  list(JOIN PROJECTS_SYNC_LIBRARY_MODULES "|" modules)
  set(rewrite "s,^([[:space:]]*#[[:space:]]*include[[:space:]]*\")((${modules})/),\\1projects_sync/\\2,")
  set(staged_headers "")
  foreach(header IN LISTS headers)
    set(staged ${PROJECT_BINARY_DIR}/include/projects_sync/${module}/${header})
    get_filename_component(folder ${header} DIRECTORY)
    get_filename_component(staged_folder ${staged} DIRECTORY)
    add_custom_command(OUTPUT ${staged}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${staged_folder}
      COMMAND sed -E "${rewrite}" ${CMAKE_CURRENT_SOURCE_DIR}/${header} > ${staged}
      DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${header}
      VERBATIM)
    list(APPEND staged_headers ${staged})
    install(FILES ${staged} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/projects_sync/${module}/${folder} COMPONENT dev)
  endforeach()
  add_custom_target(${module}_installed_headers ALL DEPENDS ${staged_headers})
endfunction()

# projects_sync_install_library(<target>)
# Installs <target>, built in the current src/<module> folder, as
# ProjectsSync::<target>: the library as libprojects_sync_<target> (a static
# archive, or a shared object with its SONAME when BUILD_SHARED_LIBS is on)
# and its public headers. The headers need C++23, so the target asks it of
# whoever links it.
function(projects_sync_install_library target)
  get_filename_component(module ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  # A plain libcore.a or libhttp.so would clash in a shared library folder.
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME projects_sync_${target}
    EXPORT_NAME ${target}
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR})
  target_compile_features(${target} PUBLIC cxx_std_23)
  # The shared objects run the tool, so they go with it; the rest is for builds.
  install(TARGETS ${target} EXPORT ProjectsSyncTargets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT tool NAMELINK_COMPONENT dev
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  get_target_property(type ${target} TYPE)
  if(type STREQUAL STATIC_LIBRARY)
    projects_sync_install_strip(${target} ${CMAKE_INSTALL_LIBDIR} dev)
  else()
    projects_sync_install_strip(${target} ${CMAKE_INSTALL_LIBDIR} tool)
  endif()
  projects_sync_install_headers(${module})
endfunction()

# projects_sync_install_package()
# The package files; called once every library has its install rule.
function(projects_sync_install_package)
  if(BUILD_SHARED_LIBS)
    set(PROJECTS_SYNC_SHARED_LIBS TRUE)
    # A shared library brings its own dependencies; pkg-config needs them only
    # for --static.
    set(PC_REQUIRES_FIELD Requires.private)
  else()
    set(PROJECTS_SYNC_SHARED_LIBS FALSE)
    # Libs.private and Requires.private are read only with --static: a static
    # archive's dependencies go in Requires and Libs.
    set(PC_REQUIRES_FIELD Requires)
    set(PC_THREADS " -pthread")
  endif()
  install(EXPORT ProjectsSyncTargets NAMESPACE ProjectsSync:: DESTINATION ${PROJECTS_SYNC_PACKAGE_DIR} COMPONENT dev)
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/ProjectsSyncConfig.cmake.in
    ${PROJECT_BINARY_DIR}/ProjectsSyncConfig.cmake
    INSTALL_DESTINATION ${PROJECTS_SYNC_PACKAGE_DIR})
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/ProjectsSyncConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
  install(FILES ${PROJECT_BINARY_DIR}/ProjectsSyncConfig.cmake ${PROJECT_BINARY_DIR}/ProjectsSyncConfigVersion.cmake
    DESTINATION ${PROJECTS_SYNC_PACKAGE_DIR} COMPONENT dev)

  # The libraries in link order: each before the ones it builds on.
  set(PC_LIBS "")
  foreach(module unit_directory nimbra http records quarn sql horal core)
    string(APPEND PC_LIBS " -lprojects_sync_${module}")
  endforeach()
  # The prefix is found from the file's own place, so that a moved installation works.
  file(RELATIVE_PATH PC_PREFIX_FROM_PC_DIR /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/projects_sync.pc.in ${PROJECT_BINARY_DIR}/projects_sync.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/projects_sync.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)
endfunction()
