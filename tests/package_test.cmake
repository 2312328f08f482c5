# Makes the release archive of a build with cpack and checks what it holds: the program, the
# README, the example, the licence and the notices, laid out for the platform (Windows: flat,
# kivRON.exe and kivRON.pdb beside the README; Linux: bin and share/doc/kivRON, and kivron as a
# second name of the program and its manual page).
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})
execute_process(COMMAND ${CPACK} --config ${BUILD}/CPackConfig.cmake -B ${OUT}
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "cpack failed (${status}):\n${output}")
endif()
file(GLOB archives ${OUT}/kivRON-*.zip ${OUT}/kivRON-*.tar.gz)
list(LENGTH archives found)
if(NOT found EQUAL 1)
    message(FATAL_ERROR "expected one archive in ${OUT}, found: ${archives}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E tar tf ${archives} WORKING_DIRECTORY ${OUT}
                RESULT_VARIABLE status OUTPUT_VARIABLE listing)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "cannot list ${archives}")
endif()
get_filename_component(top ${archives} NAME)
string(REGEX REPLACE "\\.(zip|tar\\.gz)$" "" top ${top})
if(WINDOWS)
    if(NOT archives MATCHES "\\.zip$")
        message(FATAL_ERROR "the Windows archive is not a zip: ${archives}")
    endif()
    set(expected kivRON.exe kivRON.pdb README.md LICENSE THIRD-PARTY-NOTICES.txt
        examples/README.md)
    set(example_dir examples)
    set(doc_dir .)
else()
    if(NOT archives MATCHES "\\.tar\\.gz$")
        message(FATAL_ERROR "the Linux archive is not a .tar.gz: ${archives}")
    endif()
    set(expected bin/kivRON bin/kivron share/doc/kivRON/README.md share/doc/kivRON/LICENSE
        share/doc/kivRON/THIRD-PARTY-NOTICES.txt share/doc/kivRON/examples/README.md
        share/man/man1/kivRON.1 share/man/man1/kivron.1)
    set(example_dir share/doc/kivRON/examples)
    set(doc_dir share/doc/kivRON)
endif()
file(GLOB example_files RELATIVE ${SOURCE}/examples ${SOURCE}/examples/hcn-isomerisation/*)
foreach(file ${example_files})
    list(APPEND expected ${example_dir}/${file})
endforeach()
string(REPLACE "\n" ";" listing "${listing}")
foreach(file ${expected})
    if(NOT "${top}/${file}" IN_LIST listing)
        message(FATAL_ERROR "${top}/${file} is not in ${archives}; it holds:\n${listing}")
    endif()
endforeach()
# The licence is kivRON's; the notices have a section for the Debian source package of every
# library file that the link put into the program (embedded-libraries.txt, from the linker's
# map); kivRON.exe's name the runtime it carries: mingw-w64's C runtime and winpthreads, and
# GCC's libstdc++ and libgcc under GCC's runtime library exception.
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${archives} WORKING_DIRECTORY ${OUT}
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "cannot unpack ${archives}")
endif()
file(READ ${OUT}/${top}/${doc_dir}/LICENSE licence)
if(NOT licence MATCHES "^MIT License\n\nCopyright \\(c\\) [0-9-]+ kivRON developers\n")
    message(FATAL_ERROR "the archive's LICENSE is not kivRON's MIT licence:\n${licence}")
endif()
file(READ ${OUT}/${top}/${doc_dir}/THIRD-PARTY-NOTICES.txt notices)
file(STRINGS ${BUILD}/embedded-libraries.txt embedded)
if(NOT embedded)
    message(FATAL_ERROR "no library of the link in ${BUILD}/embedded-libraries.txt")
endif()
foreach(line IN LISTS embedded)
    if(line MATCHES "^([^ ]+) [^ ]+ [^ ]+ ([^ ]+) ([^ ]+)$")
        string(FIND "${notices}" "\n${CMAKE_MATCH_2} ${CMAKE_MATCH_3} (Debian source package)\n" at)
        if(at EQUAL -1)
            message(FATAL_ERROR "no notices of ${CMAKE_MATCH_2} ${CMAKE_MATCH_3} (${CMAKE_MATCH_1})")
        endif()
    endif()
endforeach()
if(WINDOWS)
    foreach(part "mingw-w64 [^ ]+ \\(Debian source package\\)" "winpthreads"
                 "gcc-mingw-w64 [^ ]+ \\(Debian source package\\)" "GCC RUNTIME LIBRARY EXCEPTION"
                 "libstdc\\+\\+")
        if(NOT notices MATCHES "${part}")
            message(FATAL_ERROR "THIRD-PARTY-NOTICES.txt of kivRON.exe does not name ${part}")
        endif()
    endforeach()
endif()

# kivRON.exe runs alone: no DLL beside it.
if(listing MATCHES "\\.dll")
    message(FATAL_ERROR "a DLL in ${archives}:\n${listing}")
endif()
file(REMOVE_RECURSE ${OUT})
