#pragma once

// Tests the global order for what a transmission needs. False after showing
// one alert with the lines of the last group of tests that failed.
bool checkOrderComplete();
