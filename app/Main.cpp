/*
 * Program entry: the JUCE macro builds TarvexConfigureApplication and runs it.
 */
#include "TarvexConfigureApplication.h"

START_JUCE_APPLICATION (TarvexConfigureApplication)
