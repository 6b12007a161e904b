# The LV2 wrapper compiled into the plug-in is JUCE 7.0.5's own with Olvanto's mends
# (source/Entry/LV2Client.patch, which lists them): at configure time Debian's copy is patched into
# the build folder, and the result takes its place in JUCE's LV2 client library. Every other file of
# JUCE's plug-in client stays as Debian ships it.
get_target_property(olvanto_lv2_client_sources juce_audio_plugin_client_LV2 INTERFACE_SOURCES)
set(olvanto_lv2_client "")
foreach(source ${olvanto_lv2_client_sources})
    if(source MATCHES "^(.*)/juce_audio_plugin_client_LV2\\.cpp$")
        set(olvanto_lv2_client "${CMAKE_MATCH_1}")
    endif()
endforeach()
if(olvanto_lv2_client STREQUAL "" OR NOT EXISTS "${olvanto_lv2_client}/LV2/juce_LV2_Client.cpp")
    message(FATAL_ERROR "JUCE's LV2 client source was not found; Olvanto's LV2 wrapper cannot replace it")
endif()

find_program(OLVANTO_PATCH patch REQUIRED)
set(olvanto_lv2_patch "${PROJECT_SOURCE_DIR}/source/Entry/LV2Client.patch")
set(olvanto_lv2_dir "${CMAKE_BINARY_DIR}/lv2-client")
set(olvanto_lv2_wrapper "${olvanto_lv2_dir}/LV2/juce_LV2_Client.cpp")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    "${olvanto_lv2_patch}" "${olvanto_lv2_client}/LV2/juce_LV2_Client.cpp")

file(MAKE_DIRECTORY "${olvanto_lv2_dir}/LV2")
file(READ "${olvanto_lv2_client}/LV2/juce_LV2_Client.cpp" olvanto_lv2_text)
string(REPLACE "\r" "" olvanto_lv2_text "${olvanto_lv2_text}")
file(WRITE "${olvanto_lv2_dir}/juce_LV2_Client.orig.cpp" "${olvanto_lv2_text}")
execute_process(
    COMMAND "${OLVANTO_PATCH}" --quiet --forward --reject-file=- -o "${olvanto_lv2_wrapper}.new"
            "${olvanto_lv2_dir}/juce_LV2_Client.orig.cpp" "${olvanto_lv2_patch}"
    RESULT_VARIABLE olvanto_lv2_result
    OUTPUT_VARIABLE olvanto_lv2_output
    ERROR_VARIABLE olvanto_lv2_output)
if(NOT olvanto_lv2_result EQUAL 0)
    message(FATAL_ERROR "source/Entry/LV2Client.patch does not apply to JUCE's LV2 wrapper:\n${olvanto_lv2_output}")
endif()
# Rewritten only when it changed, so a configure run does not recompile the wrapper.
file(COPY_FILE "${olvanto_lv2_wrapper}.new" "${olvanto_lv2_wrapper}" ONLY_IF_DIFFERENT)

list(TRANSFORM olvanto_lv2_client_sources REPLACE "^.*/juce_audio_plugin_client_LV2\\.cpp$" "${olvanto_lv2_wrapper}")
set_target_properties(juce_audio_plugin_client_LV2 PROPERTIES INTERFACE_SOURCES "${olvanto_lv2_client_sources}")
