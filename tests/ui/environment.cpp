#include "ui_support.h"

// One QApplication for every test of this program.
static ::testing::Environment* const g_qt = ::testing::AddGlobalTestEnvironment(new tervan::testing::QtEnvironment);
