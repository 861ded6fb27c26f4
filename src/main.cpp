#include "lib/app.h"

int main() { qvn::lib::run(); }
