#include "session/RecoveryJournal.h"
