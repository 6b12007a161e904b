# Warnings for Olvanto's own code only; JUCE's sources keep their own settings.
add_library(olvanto_warnings INTERFACE)
target_compile_options(olvanto_warnings INTERFACE -Wall -Wextra -Wshadow -Wno-unused-parameter)
if(OLVANTO_WERROR)
    target_compile_options(olvanto_warnings INTERFACE -Werror)
endif()
