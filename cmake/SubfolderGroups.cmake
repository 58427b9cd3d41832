# add_subfolder_groups(): adds every sub-folder of the current source folder
# that has a CMakeLists.txt, in name order, so that a new group needs no edit
# of its parent.
function(add_subfolder_groups)
  file(GLOB _groups LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT _groups)
  foreach(group ${_groups})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${group} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${group}/CMakeLists.txt)
      add_subdirectory(${group})
    endif()
  endforeach()
endfunction()
