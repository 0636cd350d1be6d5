// The main page's configuration file: saving and loading the button mapping.
#include "MainComponent.h"

void MainComponent::saveConfig()
{
}

void MainComponent::loadConfig()
{
}
