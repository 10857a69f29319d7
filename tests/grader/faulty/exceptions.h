// The faulty table throws the project's own exception types.
#include "../../../table/exceptions.h"
