#pragma once
// The context's view of an instrument's market hours: the time zone, the
// regular session and the per-bar masks of the intraday session rules come
// from the built-in market calendars of the instrument reference data, so
// every caller reads the same hours.
#include "zir/instruments/market_calendar.h"
