# Run after kivRON is linked (a POST_BUILD step): from the linker's map, which libraries went into
# the program, and from Debian's package database, which packages they came from. Writes, in OUT:
#   embedded-libraries.txt   one line per library file that gave the program code: the file, its
#                            Debian package and version, and the package's source and version
#   built-using.txt          the Debian source packages of those files as the .deb's Built-Using
#                            field wants them: "glibc (= 2.36-9), gcc-12 (= 12.2.0-14), ..."
#   THIRD-PARTY-NOTICES.txt  HEADER, then per source package the copyright file that Debian ships
#                            with it, then the licence texts those files point to in
#                            /usr/share/common-licenses
# Only the map says what the program holds: an archive counts when the linker took a member of it,
# an object file (the C runtime's start files) when it was loaded; the program's own objects are
# under BUILD. Without dpkg (another system) the files are listed with no package.
# lld's map for Windows names an archive's members without their archive, so there the runtime
# archives that the link takes (ARCHIVES: libstdc++, libgcc, winpthreads, ...) are given by name.
#   cmake -DMAP=<map> -DOUT=<folder> -DBUILD=<build tree> -DHEADER=<text> [-DARCHIVES=<a;b>]
#         -P link_notices.cmake
cmake_minimum_required(VERSION 3.25)
foreach(var MAP OUT BUILD HEADER)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "link_notices.cmake: ${var} is not set")
    endif()
endforeach()
if(NOT EXISTS ${MAP})
    message(FATAL_ERROR "link_notices.cmake: no linker map ${MAP}")
endif()

# GNU ld lists an archive's members as "/path/libc.a(member.o)" and loaded objects as
# "LOAD /path/crt1.o"; lld's map writes the same "/path/lib.a(member.o)" and plain object paths.
# A path counts only from its start (a line's start or a blank): the program's own archives stand
# in the map by relative paths such as "src/libkivron_job.a(...)".
set(archive "(^|[ \t])/[^ \t()]+\\.a\\(")
set(object "(^|[ \t])/[^ \t():]+\\.o(:|$)")
file(STRINGS ${MAP} lines REGEX "${archive}|${object}")
set(files "")
foreach(line IN LISTS lines)
    string(REGEX MATCHALL "${archive}|${object}" found "${line}")
    foreach(path IN LISTS found)
        string(STRIP "${path}" path)
        string(REGEX REPLACE "[(:]$" "" path "${path}")
        cmake_path(NORMAL_PATH path)
        list(APPEND files ${path})
    endforeach()
endforeach()
foreach(path IN LISTS ARCHIVES)
    if(NOT EXISTS ${path})
        message(FATAL_ERROR "link_notices.cmake: no runtime archive ${path}")
    endif()
    cmake_path(NORMAL_PATH path)
    list(APPEND files ${path})
endforeach()
list(REMOVE_DUPLICATES files)
cmake_path(NORMAL_PATH BUILD)
list(FILTER files EXCLUDE REGEX "^${BUILD}")
list(SORT files)
if(NOT files)
    message(FATAL_ERROR "link_notices.cmake: no library in the linker map ${MAP}")
endif()

# dpkg knows a file by the path its package installed, which may be a link to the real file: each
# is asked for by both, in one call for all (each call of dpkg-query reads its whole database).
find_program(DPKG_QUERY dpkg-query)
set(asked "")
foreach(path IN LISTS files)
    file(REAL_PATH ${path} real)
    set(real_of_${path} ${real})
    list(APPEND asked ${path} ${real})
endforeach()
list(REMOVE_DUPLICATES asked)
set(packages "")
if(DPKG_QUERY)
    # "libc6-dev:amd64: /usr/lib/x86_64-linux-gnu/libc.a", one line per path that a package holds.
    execute_process(COMMAND ${DPKG_QUERY} -S ${asked} OUTPUT_VARIABLE owners ERROR_QUIET)
    string(REPLACE "\n" ";" owners "${owners}")
    foreach(line IN LISTS owners)
        if(line MATCHES "^([^:, ]+(:[a-z0-9-]+)?): (/.*)$")
            set(package_of_${CMAKE_MATCH_3} ${CMAKE_MATCH_1})
            list(APPEND packages ${CMAKE_MATCH_1})
        endif()
    endforeach()
endif()
if(packages)
    list(REMOVE_DUPLICATES packages)
    # ${binary:Package} names a package as -S does: with its architecture where several may be
    # installed side by side.
    execute_process(
        COMMAND ${DPKG_QUERY} -W
                "-f=\${binary:Package} \${Package} \${Version} \${source:Package} \${source:Version}\n"
                ${packages}
        RESULT_VARIABLE status OUTPUT_VARIABLE fields)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "link_notices.cmake: dpkg-query knows no version of ${packages}")
    endif()
    string(REPLACE "\n" ";" fields "${fields}")
    foreach(line IN LISTS fields)
        if(line MATCHES "^([^ ]+) (.+)$")
            set(fields_of_${CMAKE_MATCH_1} ${CMAKE_MATCH_2})
        endif()
    endforeach()
endif()

set(listing "")
set(sources "")
set(unknown "")
foreach(path IN LISTS files)
    set(package "")
    foreach(candidate ${path} ${real_of_${path}})
        if(DEFINED package_of_${candidate})
            set(package ${package_of_${candidate}})
            break()
        endif()
    endforeach()
    if(package STREQUAL "")
        string(APPEND listing "${path}\n")
        list(APPEND unknown ${path})
        continue()
    endif()
    if(NOT "${fields_of_${package}}" MATCHES "^([^ ]+) ([^ ]+) ([^ ]+) ([^ ]+)$")
        message(FATAL_ERROR "link_notices.cmake: dpkg-query knows no version of ${package}")
    endif()
    set(binary ${CMAKE_MATCH_1})
    set(source ${CMAKE_MATCH_3})
    string(APPEND listing "${path} ${binary} ${CMAKE_MATCH_2} ${source} ${CMAKE_MATCH_4}\n")
    if(NOT DEFINED version_of_${source})
        list(APPEND sources ${source})
        set(version_of_${source} ${CMAKE_MATCH_4})
        set(copyright_of_${source} /usr/share/doc/${binary}/copyright)
    endif()
endforeach()
list(SORT sources)

set(built_using "")
foreach(source IN LISTS sources)
    list(APPEND built_using "${source} (= ${version_of_${source}})")
endforeach()
list(JOIN built_using ", " built_using)
file(WRITE ${OUT}/embedded-libraries.txt "${listing}")
file(WRITE ${OUT}/built-using.txt "${built_using}\n")

file(READ ${HEADER} notices)
# Without a package to name them by (no dpkg here), the files themselves are named.
if(unknown)
    list(JOIN unknown "\n  " unknown)
    string(APPEND notices "\nLibrary files inside the program whose package is not known here:\n"
                          "  ${unknown}\n")
endif()
set(licences "")
foreach(source IN LISTS sources)
    set(copyright ${copyright_of_${source}})
    string(APPEND notices
        "\n\n==============================================================================\n"
        "${source} ${version_of_${source}} (Debian source package)\n"
        "==============================================================================\n\n")
    if(EXISTS ${copyright})
        file(READ ${copyright} text)
        string(APPEND notices "${text}")
        string(REGEX MATCHALL "/usr/share/common-licenses/[A-Za-z0-9+_-]+([.][0-9]+)*" named "${text}")
        list(APPEND licences ${named})
    else()
        string(APPEND notices "Its notices are the file debian/copyright of that source package.\n")
    endif()
endforeach()
list(REMOVE_DUPLICATES licences)
list(SORT licences)
foreach(licence IN LISTS licences)
    # GPL and LGPL are links to the latest version, which is named on its own as well.
    if(licence MATCHES "/(GPL|LGPL)$" OR NOT EXISTS ${licence})
        continue()
    endif()
    file(READ ${licence} text)
    string(APPEND notices
        "\n\n==============================================================================\n"
        "${licence}\n"
        "==============================================================================\n\n"
        "${text}")
endforeach()
file(WRITE ${OUT}/THIRD-PARTY-NOTICES.txt "${notices}")
