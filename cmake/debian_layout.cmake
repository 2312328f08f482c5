# Run by cpack after it has staged the install (CPACK_PRE_BUILD_SCRIPTS): turns the staged tree of
# the .deb into Debian's layout. The other archives keep the install as it is.
#   share/doc/kivRON         -> share/doc/kivron, the package's name, as Debian's policy wants it
#   + copyright, changelog.gz   Debian's copyright file and the package's changelog, compressed
#   share/man/man1/kivRON.1  -> kivRON.1.gz, compressed as every Debian manual page is, and the
#                               link kivron.1 -> kivron.1.gz beside it
#   share/doc/kivron/LICENSE    left out: the copyright file holds kivRON's licence
#   THIRD-PARTY-NOTICES.txt  -> .txt.gz, compressed as Debian wants a document of more than 4 kB
#   + share/lintian/overrides/kivron   the findings of lintian that are deliberate, with why
# gzip -9n leaves no name or time stamp in the files, so the package's bytes do not depend on
# when it was made.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
    return()
endif()
set(usr ${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX})
if(NOT IS_DIRECTORY ${usr}/share/doc/kivRON)
    message(FATAL_ERROR "no share/doc/kivRON in the staged install ${usr}")
endif()
file(RENAME ${usr}/share/doc/kivRON ${usr}/share/doc/kivron)
set(doc ${usr}/share/doc/kivron)
file(COPY_FILE ${CPACK_KIVRON_DEBIAN_DIR}/copyright ${doc}/copyright)
file(COPY_FILE ${CPACK_KIVRON_DEBIAN_DIR}/changelog ${doc}/changelog)
file(MAKE_DIRECTORY ${usr}/share/lintian/overrides)
file(COPY_FILE ${CPACK_KIVRON_DEBIAN_DIR}/lintian-overrides ${usr}/share/lintian/overrides/kivron)
file(REMOVE ${doc}/LICENSE)
find_program(GZIP gzip REQUIRED)
foreach(file ${doc}/changelog ${doc}/THIRD-PARTY-NOTICES.txt ${usr}/share/man/man1/kivRON.1)
    execute_process(COMMAND ${GZIP} -9nf ${file} RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "gzip ${file} failed (${status})")
    endif()
endforeach()
set(man ${usr}/share/man/man1)
if(IS_SYMLINK ${man}/kivron.1)
    file(REMOVE ${man}/kivron.1)
    file(CREATE_LINK kivRON.1.gz ${man}/kivron.1.gz SYMBOLIC)
endif()
# Files 0644 and folders 0755, whatever the umask of the build left.
file(GLOB_RECURSE staged LIST_DIRECTORIES true ${usr}/share/*)
foreach(path ${staged})
    if(IS_DIRECTORY ${path})
        file(CHMOD ${path} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
             GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    else()
        file(CHMOD ${path} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    endif()
endforeach()
