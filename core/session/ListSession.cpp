#include "session/ListSession.h"
