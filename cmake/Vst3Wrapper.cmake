# The VST3 wrapper compiled into the plug-in is JUCE 7.0.5's own with Olvanto's mends
# (source/Entry/VST3Client.patch, which lists them): at configure time Debian's copy is patched into
# the build folder, and the result takes its place in JUCE's VST3 client library. Every other file of
# JUCE's plug-in client stays as Debian ships it.
get_target_property(olvanto_vst3_client_sources juce_audio_plugin_client_VST3 INTERFACE_SOURCES)
set(olvanto_vst3_client "")
foreach(source ${olvanto_vst3_client_sources})
    if(source MATCHES "^(.*)/juce_audio_plugin_client_VST3\\.cpp$")
        set(olvanto_vst3_client "${CMAKE_MATCH_1}")
    endif()
endforeach()
if(olvanto_vst3_client STREQUAL "" OR NOT EXISTS "${olvanto_vst3_client}/VST3/juce_VST3_Wrapper.cpp")
    message(FATAL_ERROR "JUCE's VST3 client source was not found; Olvanto's VST3 wrapper cannot replace it")
endif()

find_program(OLVANTO_PATCH patch REQUIRED)
set(olvanto_vst3_patch "${PROJECT_SOURCE_DIR}/source/Entry/VST3Client.patch")
set(olvanto_vst3_dir "${CMAKE_BINARY_DIR}/vst3-client")
set(olvanto_vst3_wrapper "${olvanto_vst3_dir}/VST3/juce_VST3_Wrapper.cpp")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    "${olvanto_vst3_patch}" "${olvanto_vst3_client}/VST3/juce_VST3_Wrapper.cpp")

# The wrapper includes "../utility/...": the patched copy finds them through a link beside it.
file(MAKE_DIRECTORY "${olvanto_vst3_dir}/VST3")
if(NOT EXISTS "${olvanto_vst3_dir}/utility")
    file(CREATE_LINK "${olvanto_vst3_client}/utility" "${olvanto_vst3_dir}/utility" SYMBOLIC)
endif()
file(READ "${olvanto_vst3_client}/VST3/juce_VST3_Wrapper.cpp" olvanto_vst3_text)
string(REPLACE "\r" "" olvanto_vst3_text "${olvanto_vst3_text}")
file(WRITE "${olvanto_vst3_dir}/juce_VST3_Wrapper.orig.cpp" "${olvanto_vst3_text}")
execute_process(
    COMMAND "${OLVANTO_PATCH}" --quiet --forward --reject-file=- -o "${olvanto_vst3_wrapper}.new"
            "${olvanto_vst3_dir}/juce_VST3_Wrapper.orig.cpp" "${olvanto_vst3_patch}"
    RESULT_VARIABLE olvanto_vst3_result
    OUTPUT_VARIABLE olvanto_vst3_output
    ERROR_VARIABLE olvanto_vst3_output)
if(NOT olvanto_vst3_result EQUAL 0)
    message(FATAL_ERROR "source/Entry/VST3Client.patch does not apply to JUCE's VST3 wrapper:\n${olvanto_vst3_output}")
endif()
# Rewritten only when it changed, so a configure run does not recompile the wrapper.
file(COPY_FILE "${olvanto_vst3_wrapper}.new" "${olvanto_vst3_wrapper}" ONLY_IF_DIFFERENT)

list(TRANSFORM olvanto_vst3_client_sources REPLACE "^.*/juce_audio_plugin_client_VST3\\.cpp$" "${olvanto_vst3_wrapper}")
set_target_properties(juce_audio_plugin_client_VST3 PROPERTIES INTERFACE_SOURCES "${olvanto_vst3_client_sources}")
