-- kesta's pass records in PostgreSQL: one row per pass in kesta_pass, one
-- per check in kesta_check, and views for a line's dashboard.
--
-- The schema's version is kesta_schema's highest; a database made by an
-- older kesta is brought forward by `kesta --db CONNECTION --db-init`, its
-- rows kept. On an empty database --db-init runs this file: each table and
-- view is created only when missing, nothing that exists is changed. Times are
-- timestamptz; the views cut hours and days in UTC.

CREATE TABLE IF NOT EXISTS kesta_schema (
    version integer PRIMARY KEY
);
INSERT INTO kesta_schema (version)
SELECT 2 WHERE NOT EXISTS (SELECT 1 FROM kesta_schema WHERE version >= 2);

CREATE TABLE IF NOT EXISTS kesta_pass (
    id uuid PRIMARY KEY,
    run text NOT NULL,
    pass integer NOT NULL,
    socket integer,
    batch text,
    host text NOT NULL,
    station text,
    operator text,
    serial text,
    port text NOT NULL,
    started timestamptz NOT NULL,
    ended timestamptz NOT NULL,
    duration_ms bigint,
    module_id integer NOT NULL,
    software_version integer NOT NULL,
    a0 integer NOT NULL,
    a0_low integer,
    a0_high integer,
    verdict text NOT NULL CONSTRAINT kesta_pass_verdict_check CHECK (verdict IN ('pass', 'fail', 'not opened', 'interrupted', 'error')),
    record text NOT NULL
);

CREATE TABLE IF NOT EXISTS kesta_check (
    pass_id uuid NOT NULL REFERENCES kesta_pass (id),
    ordinal integer NOT NULL,
    name text NOT NULL,
    result text NOT NULL CHECK (result IN ('pass', 'fail')),
    expected text NOT NULL,
    got text NOT NULL,
    ms integer,
    PRIMARY KEY (pass_id, ordinal)
);

CREATE INDEX IF NOT EXISTS kesta_pass_started ON kesta_pass (started);
CREATE INDEX IF NOT EXISTS kesta_pass_serial ON kesta_pass (serial, started);
-- A station's passes by time, as --summary --station asks for them.
CREATE INDEX IF NOT EXISTS kesta_pass_station ON kesta_pass (station, started);
CREATE INDEX IF NOT EXISTS kesta_check_failed ON kesta_check (name) WHERE result = 'fail';

-- Units tested (pass or fail), passed and failed, by station and UTC hour.
CREATE VIEW kesta_yield_by_hour AS
SELECT coalesce(station, host) AS station,
       date_trunc('hour', started AT TIME ZONE 'UTC') AT TIME ZONE 'UTC' AS hour,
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
       date_trunc('day', started AT TIME ZONE 'UTC') AT TIME ZONE 'UTC' AS day,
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
