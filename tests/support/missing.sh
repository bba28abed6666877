# missing WHAT WHY: ends a test that cannot run because WHAT is missing. It fails, naming WHAT,
# unless the person running the tests asked for a skip with TARVIC_TEST_ALLOW_MISSING=1; then it
# exits with CTest's skip code (77).
missing() {
    if [[ "${TARVIC_TEST_ALLOW_MISSING-}" == 1 ]]; then
        echo "skipped: $1 is missing ($2)"
        exit 77
    fi
    echo "missing: $1 ($2); scripts/install-deps.sh test installs what the tests need," \
        "TARVIC_TEST_ALLOW_MISSING=1 skips instead" >&2
    exit 1
}

# missing_part WHAT WHY: the same for one part of a test: when skips are allowed, it says so and
# the test goes on without that part.
missing_part() {
    if [[ "${TARVIC_TEST_ALLOW_MISSING-}" == 1 ]]; then
        echo "skipped part: $1 is missing ($2)"
        return 0
    fi
    missing "$@"
}
