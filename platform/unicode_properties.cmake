# Writes the Unicode properties the display and standard error ask about as
# range tables, from the Unicode Character Database that the Debian package
# unicode-data installs. The C library answers widths and printability, but
# not which characters a terminal draws as nothing (a Hangul filler, a soft
# hyphen, a tag character): those are Unicode's Default_Ignorable_Code_Point.
set(TALLIX_UNICODE_DATA /usr/share/unicode CACHE PATH
    "Directory of the Unicode Character Database (Debian package unicode-data)")

function(tallix_unicode_ranges output file pattern)
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "${file} is missing: install the Debian package unicode-data "
                        "(apt-get install unicode-data) or set TALLIX_UNICODE_DATA")
  endif()
  file(STRINGS "${file}" lines REGEX "^[0-9A-F]+(\\.\\.[0-9A-F]+)? *; *${pattern}( |#|$)")
  if(NOT lines)
    message(FATAL_ERROR "${file} names no character with ${pattern}")
  endif()
  set(ranges "")
  foreach(line IN LISTS lines)
    string(REGEX MATCH "^([0-9A-F]+)(\\.\\.([0-9A-F]+))?" range "${line}")
    set(first "${CMAKE_MATCH_1}")
    set(last "${CMAKE_MATCH_3}")
    if(last STREQUAL "")
      set(last "${first}")
    endif()
    string(APPEND ranges "        {0x${first}, 0x${last}},\n")
  endforeach()
  set(${output} "${ranges}" PARENT_SCOPE)
endfunction()

set(core "${TALLIX_UNICODE_DATA}/DerivedCoreProperties.txt")
set(props "${TALLIX_UNICODE_DATA}/PropList.txt")
set(blocks "${TALLIX_UNICODE_DATA}/Blocks.txt")
tallix_unicode_ranges(TALLIX_DEFAULT_IGNORABLE "${core}" "Default_Ignorable_Code_Point")
tallix_unicode_ranges(TALLIX_REGIONAL_INDICATOR "${props}" "Regional_Indicator")
tallix_unicode_ranges(TALLIX_BIDI_CONTROL "${props}" "Bidi_Control")
tallix_unicode_ranges(TALLIX_JOIN_CONTROL "${props}" "Join_Control")
tallix_unicode_ranges(TALLIX_TAGS "${blocks}" "Tags")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${core}" "${props}" "${blocks}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/unicode_properties.cpp.in
               ${CMAKE_BINARY_DIR}/generated/unicode_properties.cpp @ONLY)
