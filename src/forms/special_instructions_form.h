/*
 * Modal form for carrier, payment and card details in the global order.
 */
#pragma once

void runSpecialInstructionsForm();
