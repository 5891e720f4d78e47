// The privacy mask of a camera page drawn over its last still on the settings page: a drag
// on the picture draws a rectangle, a drag inside one moves it, a right click (or "削除" for
// the chosen one) removes it; up to 8. Mouse, touch and pen alike, through pointer events.
// The text field MASK stays the value the form posts: every drawing writes it, every edit of
// it redraws the outlines, so the page works as before without this script or without a still.
// The rectangles are in percent of the camera's own picture; the still shown is an output,
// turned by 180 degrees when the page turns its outputs and by 90 more when it is size 4
// turned, so the shown rectangles are turned as it is and turned back when written.
'use strict';
(function () {
  const MAX_RECTS = 8;
  const WIDTH = 480; // the canvas's own pixels across; it shrinks with a narrow screen

  // One number of a rectangle: 0..100, decimals allowed; null for anything else.
  function percent(field) {
    const t = field.trim();
    if (!/^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/.test(t)) {
      return null;
    }
    const v = Number(t);
    return v >= 0 && v <= 100 ? v : null;
  }

  // "x,y,w,h;x,y,w,h…" as the program reads it: {rects, error}.
  function parse(text) {
    const rects = [];
    for (const part of text.split(';')) {
      if (part.trim() === '') {
        continue;
      }
      const fields = part.split(',');
      const v = fields.length === 4 ? fields.map(percent) : [null];
      if (v.some((n) => n === null)) {
        return {rects: [], error: '「' + part.trim() + '」は x,y,幅,高さ (0〜100 の%) ではありません'};
      }
      rects.push({x: v[0], y: v[1], w: v[2], h: v[3]});
    }
    if (rects.length > MAX_RECTS) {
      return {rects: [], error: '長方形は ' + MAX_RECTS + ' 個までです (' + rects.length + ' 個あります)'};
    }
    return {rects: rects, error: ''};
  }

  // As the window's editor writes a number: two decimals at most, no trailing zeros.
  function numberText(v) {
    return v.toFixed(2).replace(/0+$/, '').replace(/\.$/, '');
  }

  function maskText(rects) {
    return rects.map((r) => [r.x, r.y, r.w, r.h].map(numberText).join(',')).join(';');
  }

  function round2(v) {
    return Math.min(100, Math.max(0, Math.round(v * 100) / 100));
  }

  function setUp(box) {
    const field = document.getElementById(box.dataset.field);
    if (!field) {
      return;
    }
    const turn180 = box.dataset.turn180 === '1';
    const turn90 = box.dataset.turn90 === '1';
    let rects = [];
    let chosen = -1;
    let drag = null; // {kind: 'draw' | 'move', anchor, start}
    let still = null;

    const hint = document.createElement('small');
    hint.textContent = 'ドラッグで長方形を描く (最大' + MAX_RECTS + '個)・長方形をドラッグで移動・右クリックか「削除」で削除';
    const canvas = document.createElement('canvas');
    canvas.className = 'mask-canvas';
    canvas.width = WIDTH;
    canvas.height = WIDTH * 3 / 4;
    canvas.tabIndex = 0;
    canvas.setAttribute('aria-label', 'マスクの編集');
    canvas.style.cssText = 'display:block;max-width:100%;height:auto;touch-action:none;cursor:crosshair;' +
      'border:1px solid #999;background:#666';
    const state = document.createElement('small');
    state.className = 'mask-state';
    const remove = document.createElement('button');
    remove.type = 'button';
    remove.className = 'mask-remove';
    remove.textContent = '削除';
    const clear = document.createElement('button');
    clear.type = 'button';
    clear.className = 'mask-clear';
    clear.textContent = 'すべて削除';
    const buttons = document.createElement('div');
    buttons.append(remove, ' ', clear);
    box.append(hint, canvas, state, buttons);

    // Camera percent → shown percent, and back.
    function shown(r) {
      let s = turn180 ? {x: 100 - r.x - r.w, y: 100 - r.y - r.h, w: r.w, h: r.h} : r;
      if (turn90) {
        // 90 degrees clockwise: the shown picture's (X, Y) is the picture's (Y, 100 - X).
        s = {x: 100 - s.y - s.h, y: s.x, w: s.h, h: s.w};
      }
      return s;
    }

    function fromShown(s) {
      let r = {x: round2(s.x), y: round2(s.y), w: round2(s.w), h: round2(s.h)};
      if (turn90) {
        r = {x: r.y, y: Math.max(0, round2(100 - r.x - r.w)), w: r.h, h: r.w};
      }
      if (turn180) {
        r = {x: Math.max(0, round2(100 - r.x - r.w)), y: Math.max(0, round2(100 - r.y - r.h)), w: r.w, h: r.h};
      }
      return r;
    }

    // In canvas pixels.
    function pixels(r) {
      const s = shown(r);
      return {x: s.x * canvas.width / 100, y: s.y * canvas.height / 100,
              w: s.w * canvas.width / 100, h: s.h * canvas.height / 100};
    }

    // A rectangle of canvas pixels (either corner first), cut at the canvas's edges.
    function fromPixels(x0, y0, x1, y1) {
      const left = Math.max(0, Math.min(x0, x1));
      const top = Math.max(0, Math.min(y0, y1));
      const right = Math.min(canvas.width, Math.max(x0, x1));
      const bottom = Math.min(canvas.height, Math.max(y0, y1));
      return fromShown({x: left * 100 / canvas.width, y: top * 100 / canvas.height,
                        w: Math.max(0, right - left) * 100 / canvas.width,
                        h: Math.max(0, bottom - top) * 100 / canvas.height});
    }

    function rectAt(p) {
      for (let i = rects.length - 1; i >= 0; --i) {
        const q = pixels(rects[i]);
        if (p.x >= q.x && p.x <= q.x + q.w && p.y >= q.y && p.y <= q.y + q.h) {
          return i;
        }
      }
      return -1;
    }

    function paint() {
      const g = canvas.getContext('2d');
      g.clearRect(0, 0, canvas.width, canvas.height);
      if (still) {
        g.drawImage(still, 0, 0, canvas.width, canvas.height);
      } else {
        g.fillStyle = '#666';
        g.fillRect(0, 0, canvas.width, canvas.height);
        g.fillStyle = '#fff';
        g.font = '16px sans-serif';
        g.textAlign = 'center';
        g.fillText('まだ画像がありません', canvas.width / 2, canvas.height / 2);
      }
      g.lineWidth = 2;
      rects.forEach((r, i) => {
        const q = pixels(r);
        g.fillStyle = 'rgba(0,0,0,0.55)';
        g.fillRect(q.x, q.y, q.w, q.h);
        g.strokeStyle = i === chosen ? '#ff0' : '#f00';
        g.strokeRect(q.x, q.y, q.w, q.h);
      });
      remove.disabled = chosen < 0;
      clear.disabled = rects.length === 0;
    }

    function write() {
      field.value = maskText(rects);
      state.textContent = rects.length + ' / ' + MAX_RECTS + ' 個';
      state.classList.remove('error');
    }

    // The text as typed: its outlines, or why it cannot be read (drawing then replaces it).
    function read() {
      const parsed = parse(field.value);
      rects = parsed.rects;
      chosen = -1;
      if (parsed.error) {
        state.textContent = 'マスクの設定が正しくありません: ' + parsed.error;
        state.classList.add('error');
      } else {
        state.textContent = rects.length + ' / ' + MAX_RECTS + ' 個';
        state.classList.remove('error');
      }
      paint();
    }

    function point(event) {
      const b = canvas.getBoundingClientRect();
      return {x: (event.clientX - b.left) * canvas.width / b.width,
              y: (event.clientY - b.top) * canvas.height / b.height};
    }

    function removeChosen() {
      if (chosen >= 0 && chosen < rects.length) {
        rects.splice(chosen, 1);
        write();
      }
      chosen = -1;
      paint();
    }

    canvas.addEventListener('pointerdown', (event) => {
      const p = point(event);
      const hit = rectAt(p);
      event.preventDefault();
      canvas.focus();
      if (event.button === 2) {
        if (hit >= 0) {
          chosen = hit;
          removeChosen();
        }
        return;
      }
      if (event.button !== 0) {
        return;
      }
      if (hit >= 0) {
        chosen = hit;
        drag = {kind: 'move', anchor: p, start: pixels(rects[hit])};
      } else if (rects.length < MAX_RECTS) {
        rects.push(fromPixels(p.x, p.y, p.x, p.y));
        chosen = rects.length - 1;
        drag = {kind: 'draw', anchor: p};
      } else {
        chosen = -1;
      }
      if (drag) {
        canvas.setPointerCapture(event.pointerId);
      }
      paint();
    });

    function follow(event) {
      if (!drag || chosen < 0) {
        return;
      }
      const p = point(event);
      if (drag.kind === 'draw') {
        rects[chosen] = fromPixels(drag.anchor.x, drag.anchor.y, p.x, p.y);
      } else {
        // Moved whole, kept inside the picture.
        const s = drag.start;
        const x = Math.min(Math.max(0, s.x + p.x - drag.anchor.x), canvas.width - s.w);
        const y = Math.min(Math.max(0, s.y + p.y - drag.anchor.y), canvas.height - s.h);
        rects[chosen] = fromPixels(x, y, x + s.w, y + s.h);
      }
      write();
      paint();
    }

    function end(event) {
      if (!drag) {
        return;
      }
      follow(event);
      // A click without a drag draws nothing.
      if (drag.kind === 'draw' && chosen >= 0 && (rects[chosen].w <= 0 || rects[chosen].h <= 0)) {
        rects.splice(chosen, 1);
        chosen = -1;
      }
      drag = null;
      write();
      paint();
    }

    canvas.addEventListener('pointermove', follow);
    canvas.addEventListener('pointerup', end);
    canvas.addEventListener('pointercancel', end);
    canvas.addEventListener('contextmenu', (event) => event.preventDefault());
    canvas.addEventListener('keydown', (event) => {
      if (event.key === 'Delete' || event.key === 'Backspace') {
        event.preventDefault();
        removeChosen();
      }
    });
    remove.addEventListener('click', removeChosen);
    clear.addEventListener('click', () => {
      rects = [];
      chosen = -1;
      write();
      paint();
    });
    field.addEventListener('input', read);

    // The last still, as the status page serves it (masked already: masked parts are black).
    const image = new Image();
    image.addEventListener('load', () => {
      if (image.naturalWidth > 0 && image.naturalHeight > 0) {
        still = image;
        canvas.height = Math.round(WIDTH * image.naturalHeight / image.naturalWidth);
        box.classList.add('has-still');
      }
      paint();
    });
    image.addEventListener('error', paint);
    image.src = box.dataset.still;
    read();
    box.hidden = false;
  }

  document.querySelectorAll('.mask[data-field]').forEach(setUp);
})();
