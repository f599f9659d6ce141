# Test cartridges and the stand-in BIOS are our own ARM/Thumb code, built here
# with clang for armv4t and linked with GNU ld from binutils-arm-none-eabi.
# ld.lld would turn Thumb-to-ARM calls into BLX, which the console's CPU lacks;
# GNU ld makes ARMv4T veneers instead. Every image is checked for BLX.

find_program(GBA_CLANG NAMES clang clang-14)
find_program(GBA_LD NAMES arm-none-eabi-ld)
find_program(GBA_OBJCOPY NAMES arm-none-eabi-objcopy)
find_program(GBA_OBJDUMP NAMES arm-none-eabi-objdump)

set(GBA_CART_COMMON_DIR "${CMAKE_SOURCE_DIR}/tests/cartridges/common")
set(GBA_CART_OUTPUT_DIR "${CMAKE_BINARY_DIR}/cartridges")

if(GBA_CLANG AND GBA_LD AND GBA_OBJCOPY AND GBA_OBJDUMP)
  set(GBA_TOOLCHAIN_FOUND TRUE)
else()
  set(GBA_TOOLCHAIN_FOUND FALSE)
  message(WARNING "ARM toolchain incomplete (clang, arm-none-eabi-ld/objcopy/objdump): "
                  "test cartridges and the stand-in BIOS are not built")
endif()

set(GBA_TARGET_FLAGS --target=armv4t-none-eabi -mcpu=arm7tdmi -mfloat-abi=soft)
set(GBA_C_FLAGS -O2 -ffreestanding -fno-builtin -nostdlib -fno-exceptions
    -fno-unwind-tables -fno-asynchronous-unwind-tables -fomit-frame-pointer
    -Wall -Wextra -Werror=implicit-function-declaration)

# gba_cartridge(NAME n SOURCES s... [TITLE t] [GAME_CODE c] [NO_CRT0] [BIOS]
#               [LINKER_SCRIPT ld] [INCLUDE_DIRS d...] [FINISH_TOOL target])
# C sources compile as Thumb unless they end in .arm.c. Assembly (.s/.S)
# chooses its own state. The result is ${GBA_CART_OUTPUT_DIR}/<n>.gba (or
# <n>.bin for a BIOS), built by the target cart_<n>. A FINISH_TOOL (a host
# executable target) is run on the finished image, to fill in data the
# linker cannot place (it gets the image's path).
function(gba_cartridge)
  cmake_parse_arguments(C "NO_CRT0;BIOS" "NAME;TITLE;GAME_CODE;LINKER_SCRIPT;FINISH_TOOL" "SOURCES;INCLUDE_DIRS" ${ARGN})
  if(NOT GBA_TOOLCHAIN_FOUND)
    return()
  endif()
  if(NOT C_TITLE)
    string(TOUPPER "${C_NAME}" C_TITLE)
  endif()
  if(NOT C_GAME_CODE)
    set(C_GAME_CODE "KTST")
  endif()
  set(objdir "${CMAKE_CURRENT_BINARY_DIR}/${C_NAME}.objs")
  file(MAKE_DIRECTORY "${objdir}")
  set(includes -I${GBA_CART_COMMON_DIR})
  foreach(d IN LISTS C_INCLUDE_DIRS)
    list(APPEND includes -I${d})
  endforeach()

  set(sources ${C_SOURCES})
  if(C_BIOS)
    if(NOT C_LINKER_SCRIPT)
      set(C_LINKER_SCRIPT "${GBA_CART_COMMON_DIR}/bios.ld")
    endif()
  else()
    if(NOT C_NO_CRT0)
      list(PREPEND sources "${GBA_CART_COMMON_DIR}/crt0.s")
    endif()
    list(APPEND sources "${GBA_CART_COMMON_DIR}/eabi.arm.c")
    if(NOT C_LINKER_SCRIPT)
      set(C_LINKER_SCRIPT "${GBA_CART_COMMON_DIR}/cart.ld")
    endif()
  endif()

  set(objects)
  foreach(src IN LISTS sources)
    get_filename_component(abs "${src}" ABSOLUTE)
    get_filename_component(base "${abs}" NAME)
    set(obj "${objdir}/${base}.o")
    if(abs MATCHES "\\.[sS]$")
      set(flags ${GBA_TARGET_FLAGS} -c)
    elseif(abs MATCHES "\\.arm\\.c$")
      set(flags ${GBA_TARGET_FLAGS} -marm ${GBA_C_FLAGS} -c)
    else()
      set(flags ${GBA_TARGET_FLAGS} -mthumb ${GBA_C_FLAGS} -c)
    endif()
    add_custom_command(OUTPUT "${obj}"
      COMMAND ${GBA_CLANG} ${flags} ${includes} "${abs}" -o "${obj}"
      DEPENDS "${abs}" ${GBA_CART_COMMON_DIR}/test_result.h ${GBA_CART_COMMON_DIR}/test_result.inc
      IMPLICIT_DEPENDS C "${abs}"
      COMMENT "arm: ${C_NAME}/${base}" VERBATIM)
    list(APPEND objects "${obj}")
  endforeach()

  file(MAKE_DIRECTORY "${GBA_CART_OUTPUT_DIR}")
  set(elf "${GBA_CART_OUTPUT_DIR}/${C_NAME}.elf")
  if(C_BIOS)
    set(image "${GBA_CART_OUTPUT_DIR}/${C_NAME}.bin")
    set(finish ${GBA_OBJCOPY} -O binary --gap-fill 0 --pad-to 0x4000 "${elf}" "${image}"
        COMMAND ${CMAKE_COMMAND} -DIMAGE=${image} -DSIZE=16384 -P ${CMAKE_SOURCE_DIR}/cmake/check_size.cmake)
  else()
    set(image "${GBA_CART_OUTPUT_DIR}/${C_NAME}.gba")
    set(finish ${GBA_OBJCOPY} -O binary "${elf}" "${image}"
        COMMAND gba_header_fix "${image}" "${C_TITLE}" "${C_GAME_CODE}")
  endif()
  set(finish_deps)
  if(C_FINISH_TOOL)
    list(APPEND finish COMMAND ${C_FINISH_TOOL} "${image}")
    set(finish_deps ${C_FINISH_TOOL})
  endif()
  add_custom_command(OUTPUT "${image}" "${elf}"
    COMMAND ${GBA_LD} --no-warn-rwx-segments -z noexecstack -T "${C_LINKER_SCRIPT}" -o "${elf}" ${objects}
    COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${GBA_OBJDUMP} -DELF=${elf} -P ${CMAKE_SOURCE_DIR}/cmake/check_no_blx.cmake
    COMMAND ${finish}
    DEPENDS ${objects} "${C_LINKER_SCRIPT}" gba_header_fix ${finish_deps}
    COMMENT "cartridge ${C_NAME}" VERBATIM)
  add_custom_target(cart_${C_NAME} ALL DEPENDS "${image}")
  set_property(GLOBAL APPEND PROPERTY GBA_CARTRIDGES cart_${C_NAME})
endfunction()
