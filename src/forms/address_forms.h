/*
 * Modal forms that edit the buyer's and recipient's addresses in the global order.
 */
#pragma once

void runSoldToForm();
void runShipToForm();
