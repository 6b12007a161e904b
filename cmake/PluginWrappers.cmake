# The LV2 and VST3 wrappers compiled into the plug-in are JUCE 7.0.5's own with Olvanto's mends, kept
# as patches that list them (source/Entry/LV2Client.patch, source/Entry/VST3Client.patch): at configure
# time Debian's copy is patched into the build folder, and the result takes its place in JUCE's client
# library for that format. Every other file of JUCE's plug-in client stays as Debian ships it.
find_program(OLVANTO_PATCH patch REQUIRED)

# olvanto_patched_client(FORMAT WRAPPER PATCH): JUCE's client library for FORMAT (LV2, VST3) compiles
# WRAPPER (its path below juce_audio_plugin_client, such as VST3/juce_VST3_Wrapper.cpp) with PATCH
# applied, line endings made LF first.
function(olvanto_patched_client format wrapper patch)
    get_target_property(sources juce_audio_plugin_client_${format} INTERFACE_SOURCES)
    set(client "")
    foreach(source ${sources})
        if(source MATCHES "^(.*)/juce_audio_plugin_client_${format}\\.cpp$")
            set(client "${CMAKE_MATCH_1}")
        endif()
    endforeach()
    if(client STREQUAL "" OR NOT EXISTS "${client}/${wrapper}")
        message(FATAL_ERROR "JUCE's ${format} client source was not found; Olvanto's ${format} wrapper cannot replace it")
    endif()

    string(TOLOWER "${format}" lower)
    set(dir "${CMAKE_BINARY_DIR}/${lower}-client")
    get_filename_component(name "${wrapper}" NAME_WE)
    get_filename_component(folder "${wrapper}" DIRECTORY)
    set(patched "${dir}/${wrapper}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${patch}" "${client}/${wrapper}")

    # A wrapper may include "../utility/...": the patched copy finds them through a link beside it.
    file(MAKE_DIRECTORY "${dir}/${folder}")
    if(NOT EXISTS "${dir}/utility")
        file(CREATE_LINK "${client}/utility" "${dir}/utility" SYMBOLIC)
    endif()
    file(READ "${client}/${wrapper}" text)
    string(REPLACE "\r" "" text "${text}")
    file(WRITE "${dir}/${name}.orig.cpp" "${text}")
    execute_process(
        COMMAND "${OLVANTO_PATCH}" --quiet --forward --reject-file=- -o "${patched}.new" "${dir}/${name}.orig.cpp"
                "${patch}"
        RESULT_VARIABLE result
        OUTPUT_VARIABLE output
        ERROR_VARIABLE output)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${patch} does not apply to JUCE's ${format} wrapper:\n${output}")
    endif()
    # Rewritten only when it changed, so a configure run does not recompile the wrapper.
    file(COPY_FILE "${patched}.new" "${patched}" ONLY_IF_DIFFERENT)

    list(TRANSFORM sources REPLACE "^.*/juce_audio_plugin_client_${format}\\.cpp$" "${patched}")
    set_target_properties(juce_audio_plugin_client_${format} PROPERTIES INTERFACE_SOURCES "${sources}")
endfunction()

olvanto_patched_client(LV2 LV2/juce_LV2_Client.cpp "${PROJECT_SOURCE_DIR}/source/Entry/LV2Client.patch")
olvanto_patched_client(VST3 VST3/juce_VST3_Wrapper.cpp "${PROJECT_SOURCE_DIR}/source/Entry/VST3Client.patch")
