# JUCE's modules are INTERFACE targets whose sources compile into every consumer.
# Compile them once here, into two static libraries that everything else links:
#   tarvex_juce_base: what the device link's MIDI side needs (no GUI)
#   tarvex_juce_gui:  the graphics and component modules, on top of the base

set(TARVEX_JUCE_DEFINITIONS
    JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_MODAL_LOOPS_PERMITTED=1
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_STRICT_REFCOUNTEDPOINTER=1)

function(tarvex_juce_library name)
    cmake_parse_arguments(ARG "" "" "MODULES;DEPENDS" ${ARGN})
    add_library(${name} STATIC)
    # Take each module's own sources, definitions and system libraries, but not the
    # modules it builds on: those are compiled in the library named in DEPENDS.
    foreach(module IN LISTS ARG_MODULES)
        get_target_property(sources ${module} INTERFACE_SOURCES)
        get_target_property(definitions ${module} INTERFACE_COMPILE_DEFINITIONS)
        get_target_property(libraries ${module} INTERFACE_LINK_LIBRARIES)
        target_sources(${name} PRIVATE ${sources})
        target_compile_definitions(${name} PUBLIC ${definitions})
        foreach(library IN LISTS libraries)
            if(NOT library MATCHES "^juce_[a-z_]+$")
                target_link_libraries(${name} PUBLIC ${library})
            endif()
        endforeach()
    endforeach()
    target_link_libraries(${name}
        PRIVATE juce::juce_recommended_config_flags
        PUBLIC ${ARG_DEPENDS} juce::pkgconfig_JUCE_IMG_LINUX_DEPS Threads::Threads)
    target_compile_definitions(${name} PUBLIC ${TARVEX_JUCE_DEFINITIONS})
    # JUCE's own sources trip g++ 12's dangling-pointer analysis; their warnings are not ours.
    target_compile_options(${name} PRIVATE -w -Wno-dangling-pointer)
    target_include_directories(${name} SYSTEM PUBLIC ${JUCE_MODULES_DIR})
endfunction()

tarvex_juce_library(tarvex_juce_base
    MODULES juce_core juce_events juce_data_structures juce_audio_basics juce_audio_devices)

tarvex_juce_library(tarvex_juce_gui
    MODULES juce_graphics juce_gui_basics
    DEPENDS tarvex_juce_base)
