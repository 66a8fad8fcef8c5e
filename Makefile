# Entry points: `make test` (bootstrap, build, every test), `make demo` and `make demo-terminal`.
BUILD      ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
JOBS       ?= $(shell nproc)
CTEST_ARGS ?= --output-on-failure -j $(JOBS)
FUZZ_SECONDS ?= 20

.PHONY: all bootstrap build test test-asan tsan fuzz demo demo-terminal references install package clean

all: build

bootstrap:
	@bash scripts/bootstrap

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja

build: bootstrap $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest $(CTEST_ARGS)

# The same suite under AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan: bootstrap
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DDL_SANITIZE=address,undefined
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest $(CTEST_ARGS)

# The tests that start threads under ThreadSanitizer: the foundation's threads, monitor, posted
# calls and log, the random sources and the catalogue, HTTP and the session against the simulated
# world, the single-instance listener, the frame's workers and the program itself (the window and
# the terminal mode). Races inside uninstrumented system libraries are suppressed
# (scripts/tsan.supp); any other race fails.
TSAN_TARGETS = test_monitor test_threads test_posted test_posted_noqueue test_log test_errors \
  test_crypt_methods test_catalogue test_http_transfer test_internet_unit test_internet_server \
  test_session test_app_base test_frame_base test_single_instance_base test_app_e2e downloader2 \
  test_ftp_session test_func_event test_thread_file_download test_thread_file_download_end \
  test_verifica_archivo test_status_information test_ftp_files test_wifi_device test_install_product \
  test_slow_work test_install_ticks test_terminal_run
TSAN_TESTS = foundation\.(Monitor|Thread|Ticks|Posted|Log|Errors|FuncEvent|SlowWork)|protocol\.(Catalogue|FillTxt|.*RandomSources)|platform\.HttpTransfer|transfer\.|app\.|devices\.(FtpSession|FtpFiles|WifiDevice)|stats\.StatusInformation\.EventsAddedWhileUpdatesGoOutLeaveOnce|install\.Install\.CancelDuringSecondTarget|window\.Ticks|terminal\.Terminal\.
tsan: bootstrap
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DDL_SANITIZE=thread
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target $(TSAN_TARGETS)
	cd $(TSAN_BUILD) && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(CURDIR)/scripts/tsan.supp" \
	  ctest $(CTEST_ARGS) -R '$(TSAN_TESTS)'

# libFuzzer targets (clang), each run briefly.
fuzz: bootstrap
	cmake -S . -B $(FUZZ_BUILD) -G Ninja -DDL_FUZZ=ON -DDL_TESTS=OFF -DDL_FUZZ_SECONDS=$(FUZZ_SECONDS) \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_run

demo: build
	@bash scripts/demo

# Rewrites the window's reference screenshots (tests/window/reference/*.png) from the window as it
# draws now, on a private Xvfb with the pinned font; review them with `git diff --stat` and an
# image viewer before committing.
references: bootstrap $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target test_screens_x
	cd $(BUILD) && DL_UPDATE_REFERENCES=1 ctest --output-on-failure -R '^window\.Screens\.'

# The same road in terminal mode, without a display (scripts/demo-terminal).
demo-terminal: bootstrap $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target downloader2
	@bash scripts/demo-terminal

install: build
	cmake --install $(BUILD)

# The Debian package $(BUILD)/package/downloader2_<version>_<arch>.deb (CPack, DEB generator):
# builds only what it installs, then checks the package with lintian when it is installed (any
# error or warning fails).
package: bootstrap $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target downloader2 packaging_docs
	rm -f $(BUILD)/package/downloader2_*.deb
	cd $(BUILD) && cpack -G DEB
	dpkg-deb --info $(BUILD)/package/downloader2_*.deb
	@if command -v lintian >/dev/null; then \
	  lintian --fail-on error,warning $(BUILD)/package/downloader2_*.deb && echo "lintian: clean"; \
	else echo "lintian not installed: package not checked"; fi

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD)
