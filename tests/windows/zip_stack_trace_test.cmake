# Runs kivRON.exe from the unpacked release zip alone, under wine, on a structure file with an
# unreadable number: the stack trace names fail_on with a line of its body in input.cpp and main in
# main.cpp, read from kivRON.pdb beside the program; with the PDB taken away the program's frames
# show "Unknown". The program itself carries no DWARF, which wine's dbghelp would read instead.
#   -DCPACK= -DBUILD= (the windows build) -DSOURCE= -DOUT= (scratch folder)
#   -DWINE= the wine command, its words separated by "|"
cmake_minimum_required(VERSION 3.25)
string(REPLACE "|" ";" wine "${WINE}")
file(REMOVE_RECURSE "${OUT}")
# Blanks in both folders: the search path that the stack walk gives dbghelp must survive them.
set(unpacked "${OUT}/unpacked zip")
set(run "${OUT}/run folder")
file(MAKE_DIRECTORY "${OUT}/package" "${unpacked}" "${run}")

execute_process(COMMAND ${CPACK} --config "${BUILD}/CPackConfig.cmake" -B "${OUT}/package"
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "cpack failed (${status}):\n${output}")
endif()
file(GLOB zip "${OUT}/package/kivRON-*.zip")
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf "${zip}" WORKING_DIRECTORY "${unpacked}"
                RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR zip STREQUAL "")
    message(FATAL_ERROR "cannot unpack the zip (${zip})")
endif()
file(GLOB top LIST_DIRECTORIES true "${unpacked}/kivRON-*")
set(program "${top}/kivRON.exe")
foreach(file "${program}" "${top}/kivRON.pdb")
    if(NOT EXISTS "${file}")
        message(FATAL_ERROR "${file} is not in the zip")
    endif()
endforeach()
file(STRINGS "${program}" dwarf REGEX "\\.debug_[a-z]+" LIMIT_COUNT 1)
if(dwarf)
    message(FATAL_ERROR "kivRON.exe in the zip carries DWARF sections (${dwarf})")
endif()
file(SIZE "${program}" size)
message(STATUS "kivRON.exe in the zip: ${size} bytes")

set(case "${SOURCE}/tests/cases/count-record-not-a-number")
file(COPY "${case}/kivRON.ini" "${case}/a.xyz" "${case}/b.xyz" DESTINATION "${run}")

# Runs the program in the run folder; `trace` gets the frames of kivRON.exe, one per item.
function(run_from_zip trace)
    execute_process(COMMAND ${wine} "${program}" WORKING_DIRECTORY "${run}" INPUT_FILE /dev/null
                    RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE err TIMEOUT 60)
    if(NOT status EQUAL 59 OR NOT err MATCHES "runlib: severe \\(59\\)")
        message(FATAL_ERROR "expected report 59 and exit status 59, got ${status}:\n${err}")
    endif()
    string(REGEX MATCHALL "kivRON\\.exe  +[0-9A-F]+  +[^\r\n]*" frames "${err}")
    if(frames STREQUAL "")
        message(FATAL_ERROR "no frame of kivRON.exe in the stack trace:\n${err}")
    endif()
    set(${trace} "${frames}" PARENT_SCOPE)
    set(${trace}_text "${err}" PARENT_SCOPE)
endfunction()

# The lines of fail_on's body in input.cpp: after its declaration, up to its closing brace.
file(READ "${SOURCE}/src/record_io/input.cpp" source)
string(FIND "${source}" "void fail_on(" start)
string(SUBSTRING "${source}" 0 ${start} before)
string(REGEX MATCHALL "\n" newlines "${before}")
list(LENGTH newlines first_line)
math(EXPR first_line "${first_line} + 1")
string(SUBSTRING "${source}" ${start} -1 after)
string(FIND "${after}" "\n}" length)
string(SUBSTRING "${after}" 0 ${length} body)
string(REGEX MATCHALL "\n" newlines "${body}")
list(LENGTH newlines body_lines)
math(EXPR last_line "${first_line} + ${body_lines} + 1")

run_from_zip(with_pdb)
set(fail_on_frame "")
set(main_frame "")
foreach(frame ${with_pdb})
    if(frame MATCHES "^kivRON\\.exe +[0-9A-F]+ +fail_on +([0-9]+) +input\\.cpp *$")
        set(fail_on_frame ${CMAKE_MATCH_1})
    elseif(frame MATCHES "^kivRON\\.exe +[0-9A-F]+ +main +[0-9]+ +main\\.cpp *$")
        set(main_frame yes)
    endif()
endforeach()
if(fail_on_frame STREQUAL "" OR NOT main_frame)
    message(FATAL_ERROR "with kivRON.pdb beside it, the trace names no fail_on in input.cpp or no "
                        "main in main.cpp:\n${with_pdb_text}")
endif()
if(fail_on_frame LESS_EQUAL first_line OR fail_on_frame GREATER last_line)
    message(FATAL_ERROR "fail_on's frame is at line ${fail_on_frame} of input.cpp, outside its body "
                        "(lines ${first_line} to ${last_line}):\n${with_pdb_text}")
endif()

file(REMOVE "${top}/kivRON.pdb")
run_from_zip(without_pdb)
foreach(frame ${without_pdb})
    if(NOT frame MATCHES "^kivRON\\.exe +[0-9A-F]+ +Unknown +Unknown +Unknown *$")
        message(FATAL_ERROR "without kivRON.pdb, a frame of kivRON.exe is still named:\n"
                            "${without_pdb_text}")
    endif()
endforeach()
list(LENGTH with_pdb frames_with)
list(LENGTH without_pdb frames_without)
if(NOT frames_with EQUAL frames_without)
    message(FATAL_ERROR "the trace has ${frames_with} frames of kivRON.exe with the PDB and "
                        "${frames_without} without")
endif()
file(REMOVE_RECURSE "${OUT}")
