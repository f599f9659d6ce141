# Warnings for the project's own code; generated and fixture code gets the
# same set so a translator change that introduces a warning is seen.
function(korvane_warnings target)
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Wno-unused-parameter>
    $<$<COMPILE_LANGUAGE:C>:-Wall -Wextra -Wno-unused-parameter>)
endfunction()

# Sources of one folder: every .cpp and .c directly inside it. New files are
# picked up at the next build without editing the folder's CMakeLists.
function(korvane_folder_sources out dir)
  file(GLOB _srcs CONFIGURE_DEPENDS "${dir}/*.cpp" "${dir}/*.c")
  list(SORT _srcs)
  set(${out} ${_srcs} PARENT_SCOPE)
endfunction()

# A library made of one folder's sources. A folder without sources yet is an
# interface library, so later subsystems can already be linked against.
function(korvane_folder_library name dir)
  cmake_parse_arguments(L "" "" "EXCLUDE;LINK" ${ARGN})
  korvane_folder_sources(srcs "${dir}")
  foreach(x IN LISTS L_EXCLUDE)
    list(REMOVE_ITEM srcs "${dir}/${x}")
  endforeach()
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC "${KORVANE_SRC_DIR}")
    target_link_libraries(${name} PUBLIC ${L_LINK})
    korvane_warnings(${name})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE "${KORVANE_SRC_DIR}")
    target_link_libraries(${name} INTERFACE ${L_LINK})
  endif()
endfunction()
