cmake_minimum_required(VERSION 3.16)
# Run at install time of a MinGW cross build (cmake -P, or from install(CODE)):
#   OBJDUMP  x86_64-w64-mingw32-objdump
#   FILES    the executables and plugins installed, ;-separated
#   DIRS     where their DLLs may be found (Qt's bin, the MinGW runtime), ;-separated
#   DEST     the directory the DLLs go to (beside the executable)
# Copies the DLLs they import, and the DLLs those import, from DIRS to DEST. Windows matches DLL
# names without regard to case, so the lookup does too; names found in none of DIRS are Windows'
# own and stay out.
set(index_names)
set(index_paths)
foreach(dir IN LISTS DIRS)
    file(GLOB dlls "${dir}/*.dll")
    foreach(dll IN LISTS dlls)
        get_filename_component(name "${dll}" NAME)
        string(TOLOWER "${name}" name)
        if(NOT name IN_LIST index_names)
            list(APPEND index_names "${name}")
            list(APPEND index_paths "${dll}")
        endif()
    endforeach()
endforeach()

set(queue ${FILES})
set(shipped)
while(queue)
    list(POP_FRONT queue binary)
    execute_process(COMMAND "${OBJDUMP}" -p "${binary}" OUTPUT_VARIABLE dump
        RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${OBJDUMP} cannot read ${binary}")
    endif()
    string(REGEX MATCHALL "DLL Name: [^\r\n]+" imports "${dump}")
    foreach(import IN LISTS imports)
        string(REPLACE "DLL Name: " "" name "${import}")
        string(STRIP "${name}" name)
        string(TOLOWER "${name}" name)
        list(FIND index_names "${name}" at)
        if(at LESS 0 OR name IN_LIST shipped)
            continue()
        endif()
        list(GET index_paths ${at} path)
        list(APPEND shipped "${name}")
        file(INSTALL "${path}" DESTINATION "${DEST}")
        list(APPEND queue "${path}")
    endforeach()
endwhile()
list(LENGTH shipped count)
message(STATUS "Runtime DLLs beside the executable: ${count}")
