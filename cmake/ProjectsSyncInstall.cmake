# Install rules of the libraries and the CMake package that exports them, so
# that another CMake project can find_package(ProjectsSync) and link
# ProjectsSync::<module>.
#
# Public headers keep the folders of src/: a consumer writes
# #include <projects_sync/records/unit.h>, and since the headers include each
# other as "core/error.h", the exported targets carry include/projects_sync too.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(PROJECTS_SYNC_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/ProjectsSync)

# projects_sync_install_strip(<target> <destination>)
# When installing with stripping (cmake --install --strip, or cpack, which
# strips the package's files), strips the installed <target> the way Debian's
# packages are: no debug sections, no .comment or .note, and archives without
# time stamps. CMake's own stripping leaves those sections and skips archives.
function(projects_sync_install_strip target destination)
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
    endif()")
endfunction()

# projects_sync_install_library(<target>)
# Installs <target>, built in the current src/<module> folder, as
# ProjectsSync::<target>: the library as libprojects_sync_<target> (a static
# archive, or a shared object with its SONAME when BUILD_SHARED_LIBS is on) and
# every header of the folder, subfolders kept, under
# include/projects_sync/<module>/.
function(projects_sync_install_library target)
  get_filename_component(module ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  # A plain libcore.a or libhttp.so would clash in a shared library folder.
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME projects_sync_${target}
    EXPORT_NAME ${target}
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR})
  install(TARGETS ${target} EXPORT ProjectsSyncTargets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} ${CMAKE_INSTALL_INCLUDEDIR}/projects_sync)
  projects_sync_install_strip(${target} ${CMAKE_INSTALL_LIBDIR})
  install(DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/projects_sync/${module}
    FILES_MATCHING PATTERN "*.h")
endfunction()

# projects_sync_install_package()
# The package files; called once every library has its install rule.
function(projects_sync_install_package)
  if(BUILD_SHARED_LIBS)
    set(PROJECTS_SYNC_SHARED_LIBS TRUE)
  else()
    set(PROJECTS_SYNC_SHARED_LIBS FALSE)
  endif()
  install(EXPORT ProjectsSyncTargets NAMESPACE ProjectsSync:: DESTINATION ${PROJECTS_SYNC_PACKAGE_DIR})
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/ProjectsSyncConfig.cmake.in
    ${PROJECT_BINARY_DIR}/ProjectsSyncConfig.cmake
    INSTALL_DESTINATION ${PROJECTS_SYNC_PACKAGE_DIR})
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/ProjectsSyncConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
  install(FILES ${PROJECT_BINARY_DIR}/ProjectsSyncConfig.cmake ${PROJECT_BINARY_DIR}/ProjectsSyncConfigVersion.cmake
    DESTINATION ${PROJECTS_SYNC_PACKAGE_DIR})
endfunction()
