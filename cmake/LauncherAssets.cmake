# The launcher's files beside an executable: our own pictures, drawn by
# tools/make_launcher_images.py into <exe folder>/assets/img, and with FONTS
# links in <exe folder>/assets/fonts to Debian's font files under the names the
# launcher asks for (a missing package leaves its link out: ImGui's own font or
# no merged glyphs then).
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(KORVANE_LAUNCHER_FONTS
  "LatoLatin-Regular.ttf=/usr/share/fonts/truetype/lato/Lato-Regular.ttf"
  "NotoSansSymbols2-Regular.ttf=/usr/share/fonts/truetype/noto/NotoSansSymbols2-Regular.ttf"
  "NotoSansJP-Subset.ttf=/usr/share/fonts/truetype/vlgothic/VL-Gothic-Regular.ttf")

function(korvane_launcher_assets target)
  cmake_parse_arguments(LA "FONTS" "" "" ${ARGN})
  set(dir "$<TARGET_FILE_DIR:${target}>/assets")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${Python3_EXECUTABLE}" "${CMAKE_SOURCE_DIR}/tools/make_launcher_images.py" "${dir}/img"
    VERBATIM)
  if(LA_FONTS)
    foreach(pair ${KORVANE_LAUNCHER_FONTS})
      string(REPLACE "=" ";" parts "${pair}")
      list(GET parts 0 name)
      list(GET parts 1 file)
      if(EXISTS "${file}")
        add_custom_command(TARGET ${target} POST_BUILD
          COMMAND ${CMAKE_COMMAND} -E make_directory "${dir}/fonts"
          COMMAND ${CMAKE_COMMAND} -E create_symlink "${file}" "${dir}/fonts/${name}" VERBATIM)
      endif()
    endforeach()
  endif()
endfunction()
