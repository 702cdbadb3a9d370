-- kesta's pass records in SQLite: one row per pass in kesta_pass, one per
-- check in kesta_check, and views for a line's dashboard.
--
-- `kesta --db CONNECTION --db-init` runs this file: each table and view is
-- created only when missing, nothing that exists is changed. Times are the
-- record's UTC text ("2026-12-22T18:30:01.123Z"), which sorts as time does.

CREATE TABLE IF NOT EXISTS kesta_pass (
    id TEXT PRIMARY KEY NOT NULL,
    run TEXT NOT NULL,
    pass INTEGER NOT NULL,
    socket INTEGER,
    batch TEXT,
    host TEXT NOT NULL,
    station TEXT,
    operator TEXT,
    serial TEXT,
    port TEXT NOT NULL,
    started TEXT NOT NULL,
    ended TEXT NOT NULL,
    duration_ms INTEGER,
    module_id INTEGER NOT NULL,
    software_version INTEGER NOT NULL,
    a0 INTEGER NOT NULL,
    a0_low INTEGER,
    a0_high INTEGER,
    verdict TEXT NOT NULL CHECK (verdict IN ('pass', 'fail', 'not opened', 'interrupted')),
    record TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS kesta_check (
    pass_id TEXT NOT NULL REFERENCES kesta_pass (id),
    ordinal INTEGER NOT NULL,
    name TEXT NOT NULL,
    result TEXT NOT NULL CHECK (result IN ('pass', 'fail')),
    expected TEXT NOT NULL,
    got TEXT NOT NULL,
    ms INTEGER,
    PRIMARY KEY (pass_id, ordinal)
);

CREATE INDEX IF NOT EXISTS kesta_pass_started ON kesta_pass (started);
CREATE INDEX IF NOT EXISTS kesta_pass_serial ON kesta_pass (serial, started);

-- Units tested (pass or fail), passed and failed, by station and UTC hour.
CREATE VIEW kesta_yield_by_hour AS
SELECT coalesce(station, host) AS station,
       strftime('%Y-%m-%dT%H:00:00Z', started) AS hour,
       sum(CASE WHEN verdict IN ('pass', 'fail') THEN 1 ELSE 0 END) AS tested,
       sum(CASE WHEN verdict = 'pass' THEN 1 ELSE 0 END) AS passed,
       sum(CASE WHEN verdict = 'fail' THEN 1 ELSE 0 END) AS failed,
       round(100.0 * sum(CASE WHEN verdict = 'pass' THEN 1 ELSE 0 END)
             / nullif(sum(CASE WHEN verdict IN ('pass', 'fail') THEN 1 ELSE 0 END), 0), 2)
           AS yield_percent
FROM kesta_pass
GROUP BY 1, 2;

-- The same by UTC day.
CREATE VIEW kesta_yield_by_day AS
SELECT coalesce(station, host) AS station,
       strftime('%Y-%m-%d', started) AS day,
       sum(CASE WHEN verdict IN ('pass', 'fail') THEN 1 ELSE 0 END) AS tested,
       sum(CASE WHEN verdict = 'pass' THEN 1 ELSE 0 END) AS passed,
       sum(CASE WHEN verdict = 'fail' THEN 1 ELSE 0 END) AS failed,
       round(100.0 * sum(CASE WHEN verdict = 'pass' THEN 1 ELSE 0 END)
             / nullif(sum(CASE WHEN verdict IN ('pass', 'fail') THEN 1 ELSE 0 END), 0), 2)
           AS yield_percent
FROM kesta_pass
GROUP BY 1, 2;

-- One row per unit (serial number): its first tested pass, how many it
-- took, the first and the last verdict; avg(passed_first_time) is the
-- first-pass yield.
CREATE VIEW kesta_first_pass_yield AS
SELECT serial, station, first_tested, attempts, first_verdict, last_verdict,
       CASE WHEN first_verdict = 'pass' THEN 1 ELSE 0 END AS passed_first_time
FROM (SELECT serial,
             coalesce(station, host) AS station,
             started AS first_tested,
             count(*) OVER (PARTITION BY serial) AS attempts,
             verdict AS first_verdict,
             last_value(verdict) OVER (PARTITION BY serial ORDER BY started, id
                 ROWS BETWEEN UNBOUNDED PRECEDING AND UNBOUNDED FOLLOWING) AS last_verdict,
             row_number() OVER (PARTITION BY serial ORDER BY started, id) AS n
      FROM kesta_pass
      WHERE serial IS NOT NULL AND verdict IN ('pass', 'fail')) AS units
WHERE n = 1;

-- Failed checks by name, most first, with each one's share and the running
-- share (a Pareto chart).
CREATE VIEW kesta_failures_by_check AS
SELECT name, failures,
       round(100.0 * failures / sum(failures) OVER (), 2) AS share_percent,
       round(100.0 * sum(failures) OVER (ORDER BY failures DESC, name ROWS UNBOUNDED PRECEDING)
             / sum(failures) OVER (), 2) AS cumulative_percent
FROM (SELECT name, count(*) AS failures
      FROM kesta_check
      WHERE result = 'fail'
      GROUP BY name) AS failed;

-- The latest 100 passes, newest first.
CREATE VIEW kesta_latest_passes AS
SELECT started, coalesce(station, host) AS station, socket, batch, serial, operator, port,
       verdict, duration_ms, a0, id
FROM kesta_pass
ORDER BY started DESC, id DESC
LIMIT 100;
