#!/usr/bin/python3
"""The class view's page in a real browser (Chromium, headless, at a phone's size): the join code
is required, the page shows the station's last measurement within 1 s, a kept run is listed, drawn
and hidden, and the downloaded run
equals the motion table. Run by CTest with the path of the shareserve program; exits 77 (skipped)
when Chromium, its driver or Selenium is missing."""

import os
import shutil
import subprocess
import sys
import tempfile
import time

try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
except ImportError:
    print("Selenium is missing (python3-selenium)")
    sys.exit(77)

CHROMIUM = shutil.which("chromium")
DRIVER = shutil.which("chromedriver")
if not CHROMIUM or not DRIVER:
    print("Chromium or its driver is missing (chromium, chromium-driver)")
    sys.exit(77)

failures = []


def check(what, ok):
    print(("PASS   " if ok else "FAIL!  ") + what)
    if not ok:
        failures.append(what)


def wait_for(predicate, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if predicate():
            return True
        time.sleep(0.02)
    return predicate()


server = subprocess.Popen([sys.argv[1]], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
downloads = tempfile.mkdtemp(prefix="vora-page-")
driver = None
try:
    port, code = server.stdout.readline().split()
    base = "http://127.0.0.1:%s" % port

    def command(line):
        server.stdin.write(line + "\n")
        server.stdin.flush()
        return server.stdout.readline().split()

    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for arg in ["--headless=new", "--no-sandbox", "--disable-gpu", "--window-size=390,844",
                "--disable-dev-shm-usage", "--lang=pl", "--no-first-run"]:
        options.add_argument(arg)
    options.add_experimental_option("prefs", {"download.default_directory": downloads,
                                              "download.prompt_for_download": False})
    driver = webdriver.Chrome(service=Service(executable_path=DRIVER), options=options)
    driver.set_page_load_timeout(20)

    # Without the code the live page sends the device back to the join page, and a wrong code is refused.
    driver.get(base + "/live")
    check("the live page without the code leads to the join page",
          driver.current_url == base + "/" and driver.find_elements(By.ID, "kod"))
    wrong = "000000" if code != "000000" else "111111"
    driver.find_element(By.ID, "kod").send_keys(wrong)
    driver.find_element(By.CSS_SELECTOR, "button").click()
    check("a wrong code is refused", "Błędny kod" in driver.page_source and not driver.find_elements(By.ID, "x"))

    driver.find_element(By.ID, "kod").send_keys(code)
    driver.find_element(By.CSS_SELECTOR, "button").click()
    check("the right code opens the live page", driver.current_url == base + "/live")
    check("the run comes in", wait_for(lambda: driver.execute_script("return window.vora.count()") > 20, 5))

    check("the kept run is listed and drawn",
          wait_for(lambda: driver.execute_script("return window.vora.kept()") == [["Seria 1", True, 3000]], 5))
    driver.find_element(By.CSS_SELECTOR, "#serie input").click()
    check("the kept run can be hidden", driver.execute_script("return window.vora.kept()")[0][1] is False)

    # The station's newest measurement on the page within 1 s.
    command("pause")
    time.sleep(0.3)
    count, x = command("one 2.345")
    start = time.monotonic()
    shown = wait_for(lambda: driver.find_element(By.ID, "x").text == "2,345 m", 1.0)
    took = time.monotonic() - start
    check("the last measurement (2,345 m) is shown within 1 s (took %.0f ms)" % (took * 1000), shown)
    check("every measurement is on the page",
          wait_for(lambda: driver.execute_script("return window.vora.count()") == int(count), 1.0))
    check("the state says the run is live", "na żywo" in driver.find_element(By.ID, "stan").text)
    check("a stopped run is not shown as live",
          wait_for(lambda: "zatrzymany" in driver.find_element(By.ID, "stan").text, 4.0))

    # The download equals the motion table of the same run.
    expected_path = os.path.join(downloads, "expected.csv")
    command("table " + expected_path)
    driver.find_element(By.ID, "pobierz").click()
    got_path = os.path.join(downloads, "ruch.csv")
    check("the run downloads as ruch.csv", wait_for(lambda: os.path.exists(got_path), 10))
    with open(expected_path, "rb") as f:
        expected = f.read()
    with open(got_path, "rb") as f:
        got = f.read()
    check("the download equals the motion table (%d bytes)" % len(expected), got == expected and len(expected) > 100)

    # The wrong code's 403 above is the only error expected; a script or style the page's policy
    # blocked would show here.
    errors = [e for e in driver.get_log("browser") if e["level"] == "SEVERE" and "/join?kod=" not in e["message"]]
    check("no other errors in the browser's console: %s" % errors, not errors)
finally:
    if driver:
        driver.quit()
    server.stdin.close()
    try:
        server.wait(5)
    except subprocess.TimeoutExpired:
        server.kill()
    shutil.rmtree(downloads, ignore_errors=True)

print("%d failed" % len(failures))
sys.exit(1 if failures else 0)
