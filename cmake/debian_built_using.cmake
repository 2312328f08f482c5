# Run by cpack after it has made the packages (CPACK_POST_BUILD_SCRIPTS): gives the .deb of the
# static program its Built-Using field, the Debian source packages whose libraries the program
# carries, as the build found them in the linker's map (cmake/link_notices.cmake writes them to
# CPACK_KIVRON_BUILT_USING). cpack has no such field of its own, so the package is unpacked with
# dpkg-deb, the field is set in its control file before the Description, and it is packed again
# with the same compression; every other byte of the control file and every file stay as cpack
# made them.
if(NOT CPACK_GENERATOR STREQUAL "DEB" OR NOT CPACK_KIVRON_BUILT_USING)
    return()
endif()
file(STRINGS ${CPACK_KIVRON_BUILT_USING} built_using LIMIT_COUNT 1)
# Empty where the build found no Debian package of its libraries (a build machine without dpkg).
if(built_using STREQUAL "")
    message(STATUS "no Debian source packages of the program's libraries: no Built-Using")
    return()
endif()
if(NOT built_using MATCHES "^[a-z0-9][a-z0-9.+-]+ \\(= [^)]+\\)(, [a-z0-9][a-z0-9.+-]+ \\(= [^)]+\\))*$")
    message(FATAL_ERROR "no Built-Using in ${CPACK_KIVRON_BUILT_USING}: '${built_using}'")
endif()
find_program(DPKG_DEB dpkg-deb REQUIRED)
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
    if(NOT deb MATCHES "\\.deb$")
        continue()
    endif()
    set(tree ${deb}.tree)
    file(REMOVE_RECURSE ${tree})
    execute_process(COMMAND ${DPKG_DEB} -R ${deb} ${tree} RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "dpkg-deb -R ${deb} failed (${status})")
    endif()
    file(READ ${tree}/DEBIAN/control control)
    if(control MATCHES "\nBuilt-Using:" OR NOT control MATCHES "\nDescription:")
        message(FATAL_ERROR "unexpected control file in ${deb}:\n${control}")
    endif()
    string(REPLACE "\nDescription:" "\nBuilt-Using: ${built_using}\nDescription:" control "${control}")
    file(WRITE ${tree}/DEBIAN/control "${control}")
    execute_process(COMMAND ${DPKG_DEB} --root-owner-group -Zgzip --build ${tree} ${deb}
                    RESULT_VARIABLE status OUTPUT_QUIET)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "dpkg-deb --build ${deb} failed (${status})")
    endif()
    file(REMOVE_RECURSE ${tree})
endforeach()
