/*
 * Modal form that edits the order lines of the global order.
 */
#pragma once

void runSelectionsForm();
