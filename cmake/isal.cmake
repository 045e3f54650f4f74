# ISA-L's inflate and CRC-32 (its igzip and crc parts). Host: Debian's libisal-dev.
# Windows: the C and assembly files of Debian's libisal source package (fetched by
# scripts/install-deps into KORVALEN_DEPS_DIR), compiled here with the cross compiler
# and nasm into a static library. The file lists are read from the package's own
# Makefile.am files, so they follow its version.
if(TARGET korvalen_isal)
  return()
endif()
if(NOT CMAKE_CROSSCOMPILING)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(ISAL REQUIRED IMPORTED_TARGET libisal)
  pkg_get_variable(ISAL_INCLUDEDIR libisal includedir)
  add_library(korvalen_isal INTERFACE)
  target_link_libraries(korvalen_isal INTERFACE PkgConfig::ISAL)
  # Its headers by their own names (igzip_lib.h, crc.h), as in the source package.
  target_include_directories(korvalen_isal SYSTEM INTERFACE ${ISAL_INCLUDEDIR}/isa-l)
  return()
endif()

set(KORVALEN_DEPS_DIR ${PROJECT_SOURCE_DIR}/build/deps CACHE PATH "Folder of fetched dependency sources")
file(GLOB isal_roots LIST_DIRECTORIES true ${KORVALEN_DEPS_DIR}/libisal-*)
list(FILTER isal_roots EXCLUDE REGEX "\\.(tar|dsc)")
list(SORT isal_roots)
list(POP_BACK isal_roots isal_root)
if(NOT isal_root OR NOT EXISTS ${isal_root}/igzip/igzip_inflate.c)
  message(FATAL_ERROR "ISA-L's source is not in ${KORVALEN_DEPS_DIR}: run scripts/install-deps")
endif()
message(STATUS "ISA-L from ${isal_root}")

# The files that a part's Makefile.am adds to the library for every processor and for
# x86-64 ("lsrc" and "lsrc_x86_64").
function(isal_part_sources part out)
  file(READ ${isal_root}/${part}/Makefile.am text)
  string(REPLACE "\\\n" " " text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(found)
  foreach(line IN LISTS lines)
    if(line MATCHES "^(lsrc|lsrc_x86_64)[ \t]*\\+=(.*)$")
      string(REGEX MATCHALL "[A-Za-z0-9_/.-]+\\.(c|asm)" files "${CMAKE_MATCH_2}")
      foreach(f IN LISTS files)
        list(APPEND found ${isal_root}/${f})
      endforeach()
    endif()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

isal_part_sources(igzip igzip_sources)
isal_part_sources(crc crc_sources)
set(isal_sources ${igzip_sources} ${crc_sources})
if(NOT "${isal_root}/igzip/igzip_inflate.c" IN_LIST isal_sources)
  message(FATAL_ERROR "ISA-L's igzip/Makefile.am lists no igzip_inflate.c: an unexpected layout")
endif()

set(CMAKE_ASM_NASM_OBJECT_FORMAT win64)
enable_language(ASM_NASM)
add_library(korvalen_isal STATIC ${isal_sources})
target_include_directories(korvalen_isal PRIVATE ${isal_root}/include ${isal_root}/igzip ${isal_root}/crc)
target_include_directories(korvalen_isal SYSTEM INTERFACE ${isal_root}/include)
# The assembler feature level of ISA-L's own Windows build.
target_compile_definitions(korvalen_isal PRIVATE $<$<COMPILE_LANGUAGE:ASM_NASM>:HAVE_AS_KNOWS_AVX512 AS_FEATURE_LEVEL=10>)
target_compile_options(korvalen_isal PRIVATE $<$<COMPILE_LANGUAGE:C>:-O2 -w>)
