# Lays out the stand-in payload folder: the nine entries of the shipped archive, the
# two programs of our own where they were built, small placeholder files elsewhere.
#   -DSTAGE=<folder>  -DCLIENT=<program or empty>  -DSERVICE=<program or empty>
file(REMOVE_RECURSE "${STAGE}")
set(entries
  "binaries/geoip.dat" "binaries/geosite.dat" "binaries/hysteria.exe"
  "binaries/korvalen-service.exe" "binaries/sing-box.exe" "binaries/wintun.dll"
  "binaries/xray.exe" "resources/icon.ico" "korvalen-connect.exe")
foreach(entry IN LISTS entries)
  set(program "")
  if(entry STREQUAL "korvalen-connect.exe")
    set(program "${CLIENT}")
  elseif(entry STREQUAL "binaries/korvalen-service.exe")
    set(program "${SERVICE}")
  endif()
  if(program)
    get_filename_component(dir "${STAGE}/${entry}" DIRECTORY)
    file(MAKE_DIRECTORY "${dir}")
    file(COPY_FILE "${program}" "${STAGE}/${entry}")
  else()
    file(WRITE "${STAGE}/${entry}" "Korvalen Connect stand-in payload file: ${entry}\n")
  endif()
endforeach()
