# Installs the build into a fresh prefix and checks that the program, its manual page, the licence
# and the notices are there.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX}
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "cmake --install failed: ${status}")
endif()
foreach(file bin/${PROGRAM} ${MANDIR}/man1/kivRON.1 share/doc/kivRON/LICENSE
             share/doc/kivRON/THIRD-PARTY-NOTICES.txt)
    if(NOT EXISTS ${PREFIX}/${file})
        message(FATAL_ERROR "not installed: ${file}")
    endif()
endforeach()
# kivron, the package's name, is a relative link to the program and to its page, so the prefix
# can be moved.
foreach(pair bin/kivron=${PROGRAM} ${MANDIR}/man1/kivron.1=kivRON.1)
    string(REGEX MATCH "^([^=]+)=(.+)$" _ ${pair})
    file(READ_SYMLINK ${PREFIX}/${CMAKE_MATCH_1} target)
    if(NOT target STREQUAL CMAKE_MATCH_2)
        message(FATAL_ERROR "${CMAKE_MATCH_1} is a link to '${target}', not to ${CMAKE_MATCH_2}")
    endif()
endforeach()
file(READ ${PREFIX}/${MANDIR}/man1/kivRON.1 page)
if(NOT page MATCHES "\\.SH EXIT STATUS")
    message(FATAL_ERROR "the installed manual page has no EXIT STATUS section")
endif()
file(REMOVE_RECURSE ${PREFIX})
