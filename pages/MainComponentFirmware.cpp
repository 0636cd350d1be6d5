// The main page's choice of a firmware image.
#include "MainComponent.h"

void MainComponent::upgradeLooper()
{
}
