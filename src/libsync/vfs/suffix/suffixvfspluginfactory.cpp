#include "vfs/suffix/suffixvfspluginfactory.h"
