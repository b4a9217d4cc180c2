// The live page: follows the station's current run over server-sent events and draws position,
// velocity and acceleration over time. Numbers are written the Polish way, with a decimal comma.
(function () {
  'use strict';
  var KEEP = 60000;          // measurements kept on the page; older ones leave the plots
  var STALE_MS = 2000;       // no new measurement for this long: the run is not shown as live

  var base = 0;              // index in the run of the first kept measurement
  var run = null;
  var t = [], x = [], v = [], a = [];
  var lastNewAt = 0;
  var connected = false;
  var ended = false;
  var dirty = false;
  var kept = [];             // the lesson's kept runs: {id, name, colour, shown, data}
  var keptVersion = null;

  function fmt(value, decimals) {
    if (value === null || value === undefined || !isFinite(value)) return '–';
    var s = value.toFixed(decimals);
    if (/^-0[.,]?0*$/.test(s)) s = s.substring(1);
    return s.replace('.', ',').replace('-', '−');
  }

  var AXIS_FONT = '15px "DejaVu Sans", sans-serif';
  var LABEL_FONT = 'bold 15px "DejaVu Sans", sans-serif';
  var plots = [];
  var kinds = [
    { id: 'X', key: 'x', label: 'x [m]', data: function () { return x; }, color: '#1f4fa0', decimals: 2 },
    { id: 'V', key: 'v', label: 'v [m/s]', data: function () { return v; }, color: '#b35c00', decimals: 2 },
    { id: 'A', key: 'a', label: 'a [m/s²]', data: function () { return a; }, color: '#6a1b9a', decimals: 1 }
  ];

  // The shown kept runs' values of `key` widen the range the current run's data gives.
  function widened(key, min, max) {
    kept.forEach(function (r) {
      if (!r.shown || !r.data) return;
      r.data[key].forEach(function (q) {
        if (q === null) return;
        if (min === null || q < min) min = q;
        if (max === null || q > max) max = q;
      });
    });
    if (min === null || max === null) return [0, 1];
    if (min === max) { min -= 0.5; max += 0.5; }
    var pad = key === 't' ? 0 : (max - min) * 0.05;
    return [min - pad, max + pad];
  }

  // Kept runs are drawn over the plot as lines of their own colour, thinner than the current run.
  function drawKept(u, key) {
    var ctx = u.ctx;
    ctx.save();
    ctx.beginPath();
    ctx.rect(u.bbox.left, u.bbox.top, u.bbox.width, u.bbox.height);
    ctx.clip();
    kept.forEach(function (r) {
      if (!r.shown || !r.data) return;
      var ts = r.data.t, ys = r.data[key];
      ctx.strokeStyle = r.colour;
      ctx.lineWidth = 2 * (window.devicePixelRatio || 1);
      ctx.beginPath();
      var pen = false;
      for (var i = 0; i < ts.length; i++) {
        if (ys[i] === null) { pen = false; continue; }
        var px = u.valToPos(ts[i], 'x', true), py = u.valToPos(ys[i], 'y', true);
        if (pen) ctx.lineTo(px, py); else ctx.moveTo(px, py);
        pen = true;
      }
      ctx.stroke();
    });
    ctx.restore();
  }

  function plotSize() {
    var w = Math.max(260, Math.floor(document.getElementById('wykresy').getBoundingClientRect().width));
    var h = Math.max(160, Math.min(320, Math.round(window.innerHeight / 4)));
    return { width: w, height: h };
  }

  function makePlots() {
    var box = document.getElementById('wykresy');
    kinds.forEach(function (k) {
      var div = document.createElement('div');
      div.className = 'wykres';
      div.id = 'wykres' + k.id;
      box.appendChild(div);
      var size = plotSize();
      var opts = {
        width: size.width, height: size.height,
        legend: { show: false },
        cursor: { show: false },
        scales: {
          x: { time: false, range: function (u, min, max) { return widened('t', min, max); } },
          y: { range: function (u, min, max) { return widened(k.key, min, max); } }
        },
        hooks: { draw: [function (u) { drawKept(u, k.key); }] },
        axes: [
          { label: 'czas [s]', font: AXIS_FONT, labelFont: LABEL_FONT, values: function (u, vals) { return vals.map(function (q) { return fmt(q, 1); }); } },
          { label: k.label, font: AXIS_FONT, labelFont: LABEL_FONT, size: 70, values: function (u, vals) { return vals.map(function (q) { return fmt(q, k.decimals); }); } }
        ],
        series: [{}, { label: k.label, stroke: k.color, width: 3, spanGaps: false }]
      };
      var plot = new uPlot(opts, [[], []], div);
      plots.push({ kind: k, plot: plot, div: div });
      var box2 = document.getElementById('pokaz' + k.id);
      box2.addEventListener('change', function () {
        div.classList.toggle('ukryty', !box2.checked);
      });
    });
    // The plots follow the page's width: a phone turned, a window resized, a scroll bar come.
    var resize = function () {
      var size = plotSize();
      plots.forEach(function (p) { p.plot.setSize(size); });
    };
    if (window.ResizeObserver) new ResizeObserver(resize).observe(box);
    window.addEventListener('resize', resize);
  }

  function showKeptList() {
    var box = document.getElementById('serie');
    box.textContent = '';
    box.hidden = kept.length === 0;
    if (!kept.length) return;
    var title = document.createElement('span');
    title.textContent = 'Serie pomiarów:';
    box.appendChild(title);
    kept.forEach(function (r) {
      var label = document.createElement('label');
      var check = document.createElement('input');
      check.type = 'checkbox';
      check.checked = r.shown;
      check.addEventListener('change', function () {
        r.shown = check.checked;
        if (r.shown && !r.data) loadKeptRun(r); else dirty = true;
      });
      var swatch = document.createElement('span');
      swatch.className = 'kolor';
      swatch.style.backgroundColor = r.colour;
      label.appendChild(check);
      label.appendChild(swatch);
      label.appendChild(document.createTextNode(' ' + r.name));
      box.appendChild(label);
    });
  }

  function loadKeptRun(r) {
    fetch('/seria?id=' + encodeURIComponent(r.id), { credentials: 'same-origin' })
      .then(function (res) { return res.ok ? res.json() : null; })
      .then(function (data) { if (data) { r.data = data; dirty = true; } })
      .catch(function () {});
  }

  function loadKept() {
    fetch('/serie', { credentials: 'same-origin' })
      .then(function (res) { return res.ok ? res.json() : []; })
      .then(function (list) {
        // A run the pupil hid stays hidden while it is kept.
        var before = {};
        kept.forEach(function (r) { before[r.id] = r; });
        kept = list.map(function (r) {
          var old = before[r.id];
          // Fetched anew: the same run may have been worked out again (another span, the filter).
          return { id: r.id, name: r.name, colour: r.colour, shown: old ? old.shown : r.shown, data: null };
        });
        kept.forEach(function (r) { if (r.shown && !r.data) loadKeptRun(r); });
        showKeptList();
        dirty = true;
      })
      .catch(function () {});
  }

  function take(msg) {
    if (msg.k !== keptVersion) {
      keptVersion = msg.k;
      loadKept();
    }
    if (msg.run !== run) {
      run = msg.run;
      base = msg.i;
      t = []; x = []; v = []; a = [];
      dirty = true;
    }
    var k, idx;
    for (k = 0; k < msg.t.length; k++) {
      idx = msg.i + k - base;
      if (idx < 0) continue;
      while (t.length < idx) { t.push(null); x.push(null); v.push(null); a.push(null); }
      t[idx] = msg.t[k];
      x[idx] = msg.x[k];
      if (v.length <= idx) { v.push(null); a.push(null); }
    }
    for (k = 0; k < msg.v.length; k++) {
      idx = msg.j + k - base;
      if (idx < 0 || idx >= t.length) continue;
      v[idx] = msg.v[k];
      a[idx] = msg.a[k];
    }
    if (msg.t.length > 0) {
      lastNewAt = performance.now();
      dirty = true;
    }
    if (t.length > KEEP) {
      var cut = t.length - KEEP;
      t.splice(0, cut); x.splice(0, cut); v.splice(0, cut); a.splice(0, cut);
      base += cut;
    }
  }

  function lastValue(arr) {
    for (var i = arr.length - 1; i >= 0 && i >= arr.length - 50; i--)
      if (arr[i] !== null) return arr[i];
    return null;
  }

  function draw() {
    if (dirty) {
      dirty = false;
      plots.forEach(function (p) { p.plot.setData([t, p.kind.data()]); });
      document.getElementById('x').textContent = fmt(lastValue(x), 3) + ' m';
      document.getElementById('v').textContent = fmt(lastValue(v), 3) + ' m/s';
      document.getElementById('a').textContent = fmt(lastValue(a), 2) + ' m/s²';
    }
    window.requestAnimationFrame(draw);
  }

  function showState() {
    var stan = document.getElementById('stan');
    var values = document.querySelector('.wartosci');
    var live = false;
    if (ended) {
      stan.textContent = 'Udostępnianie zakończone. Aby oglądać dalej, odśwież stronę i podaj nowy kod.';
      stan.className = 'stan brak';
    } else if (!connected) {
      stan.textContent = 'Brak połączenia ze stacją – ponawiam…';
      stan.className = 'stan brak';
    } else if (t.length === 0) {
      stan.textContent = 'Połączono. Czekam na pomiar…';
      stan.className = 'stan stoi';
    } else if (performance.now() - lastNewAt < STALE_MS) {
      stan.textContent = 'Pomiar trwa – na żywo';
      stan.className = 'stan na-zywo';
      live = true;
    } else {
      stan.textContent = 'Pomiar zatrzymany – pokazany ostatni pomiar';
      stan.className = 'stan stoi';
    }
    values.classList.toggle('nieaktualne', !live);
  }

  function connect() {
    var source = new EventSource('/events');
    source.onopen = function () { connected = true; showState(); };
    source.onmessage = function (e) {
      connected = true;
      try { take(JSON.parse(e.data)); } catch (err) { /* a damaged message is skipped */ }
    };
    source.onerror = function () {
      connected = false;
      // The station refused this page (sharing switched off and on again): a new code is needed.
      if (source.readyState === EventSource.CLOSED) ended = true;
      showState();
    };
  }

  makePlots();
  connect();
  window.setInterval(showState, 250);
  window.requestAnimationFrame(draw);
  window.vora = {
    count: function () { return t.length; },
    last: function () { return lastValue(x); },
    kept: function () { return kept.map(function (r) { return [r.name, r.shown, r.data ? r.data.t.length : 0]; }); }
  };
})();
