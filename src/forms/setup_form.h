/*
 * Modal form that edits the modem settings in the global order.
 */
#pragma once

void runSetupForm();
