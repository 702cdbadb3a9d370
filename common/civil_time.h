// Days since 1970-01-01 to a civil date and back, in the proleptic Gregorian
// calendar (the usual era-of-400-years arithmetic), so no time-zone or C
// library call stands between a clock and its text on any platform.
//
//   days_from_civil(y, m, d)         the days since 1970-01-01 of y-m-d
//   civil_from_days(days, &y, &m, &d)  the date that many days after it
#ifndef KESTA_CIVIL_TIME_H
#define KESTA_CIVIL_TIME_H

long long days_from_civil(long long y, long long m, long long d);
void civil_from_days(long long days, long long *y, long long *m, long long *d);

#endif
