// The station page: the whole state once, then what changes, from the
// station's own event stream; it reconnects by itself when the station
// restarts and says so while it cannot reach it.
'use strict';

(() => {
    const $ = (id) => document.getElementById(id);
    let state = null;
    let uptimeBase = 0; // seconds the station had run when last told
    let uptimeAt = 0;   // performance.now() then
    let source = null;
    let retry = null;

    function online(yes) {
        $('offline').hidden = yes;
        document.body.classList.toggle('offline', !yes);
    }

    function duration(seconds) {
        const s = Math.max(0, Math.floor(seconds));
        const two = (n) => String(n).padStart(2, '0');
        const days = Math.floor(s / 86400);
        const clock = `${Math.floor((s % 86400) / 3600)}:${two(Math.floor((s % 3600) / 60))}:${two(s % 60)}`;
        return days > 0 ? `${days} д ${clock}` : clock;
    }

    // A person reads the computer's local time, its offset named.
    function localStart(iso) {
        const at = new Date(iso);
        if (Number.isNaN(at.getTime())) return '';
        const two = (n) => String(n).padStart(2, '0');
        const minutes = -at.getTimezoneOffset();
        const whole = Math.abs(minutes);
        const offset = minutes === 0 ? 'UTC'
            : `UTC${minutes > 0 ? '+' : '-'}${Math.floor(whole / 60)}${whole % 60 ? `:${two(whole % 60)}` : ''}`;
        return `с ${two(at.getDate())}.${two(at.getMonth() + 1)} ${two(at.getHours())}:${two(at.getMinutes())} (${offset})`;
    }

    function tickUptime() {
        if (state) $('uptime').textContent = duration(uptimeBase + (performance.now() - uptimeAt) / 1000);
    }

    function renderTotals() {
        $('updated').textContent = state.updated;
        $('failed').textContent = state.failed;
        $('goal').hidden = !state.count;
        $('goal').textContent = state.count ? `из ${state.count}` : '';
        const waiting = state.records_waiting;
        $('records').hidden = waiting === undefined || waiting === null;
        $('records-waiting').textContent = waiting ?? '';
        const serials = state.scan_waiting;
        $('serials').hidden = serials === undefined || serials === null;
        $('scan-waiting').textContent = serials ?? '';
        uptimeBase = state.uptime_s;
        uptimeAt = performance.now();
        tickUptime();
    }

    // Columns and rows that give the tiles the most room in the space there is.
    function layout(count) {
        const main = $('tiles');
        const width = main.clientWidth || window.innerWidth;
        const height = main.clientHeight || window.innerHeight;
        let best = { columns: 1, rows: count, size: 0 };
        for (let columns = 1; columns <= count; columns++) {
            const rows = Math.ceil(count / columns);
            const w = width / columns;
            const h = height / rows;
            // A tile reads best about twice as wide as it is high.
            const size = Math.min(w, h * 2.2);
            if (size > best.size) best = { columns, rows, size };
        }
        const many = count > 16;
        document.body.classList.toggle('many', many);
        main.style.gridTemplateColumns = `repeat(${best.columns}, minmax(0, 1fr))`;
        main.style.gridTemplateRows = many ? `repeat(${best.rows}, 9rem)` : `repeat(${best.rows}, minmax(0, 1fr))`;
    }

    // A port that waits for a serial keeps the colour of its last device's outcome.
    function lastOutcome(port) {
        if (port.state !== 'scan' || !port.outcome) return '';
        return port.outcome === 'success' ? ' success' : ' failed';
    }

    function renderTile(port) {
        const tile = $('tiles').children[port.index];
        if (!tile) return;
        const streak = port.failed_in_row >= 3;
        tile.className = `tile ${port.state}${lastOutcome(port)}${streak ? ' streak' : ''}`;
        tile.querySelector('.port').textContent = port.port;
        // Scanning, the unit names the device better than its number on the port.
        const unit = typeof port.unit === 'string';
        tile.querySelector('.unit').textContent = unit ? `№ ${port.unit}` : '';
        tile.querySelector('.device').textContent = !unit && port.device > 0 ? `прибор ${port.device}` : '';
        tile.querySelector('.title').textContent = port.title;
        const share = port.blocks > 0 ? (100 * port.blocks_accepted) / port.blocks : 0;
        tile.querySelector('.fill').style.width = `${share}%`;
        tile.querySelector('.reason').textContent = port.reason;
        tile.querySelector('.call').textContent = port.call || '';
        tile.querySelector('.error').textContent = tile.classList.contains('failed') ? port.error : '';
        tile.querySelector('.in-row').textContent = streak ? `Сбоев подряд: ${port.failed_in_row}` : '';
        tile.querySelector('.tally').textContent = port.counts;
    }

    function renderAll() {
        $('station').textContent = state.station || '—';
        $('image').textContent = state.image.title;
        $('sha').textContent = state.image.sha256.slice(0, 12);
        $('release').textContent = state.image.release || 'без подписи';
        document.title = `Станция ${state.station}`;
        $('started').textContent = localStart(state.started);
        const main = $('tiles');
        const template = $('tile').content.firstElementChild;
        while (main.children.length > state.ports.length) main.lastElementChild.remove();
        while (main.children.length < state.ports.length) main.appendChild(template.cloneNode(true));
        layout(state.ports.length);
        state.ports.forEach(renderTile);
        renderTotals();
    }

    function connect() {
        source = new EventSource('/api/events');
        source.addEventListener('state', (event) => {
            state = JSON.parse(event.data);
            online(true);
            renderAll();
        });
        source.addEventListener('port', (event) => {
            const port = JSON.parse(event.data);
            if (!state || !state.ports[port.index]) return;
            state.ports[port.index] = port;
            renderTile(port);
        });
        source.addEventListener('totals', (event) => {
            if (!state) return;
            Object.assign(state, JSON.parse(event.data));
            renderTotals();
        });
        source.onerror = () => {
            online(false);
            // A refused stream (a restarting station, too many clients) is not
            // retried by the browser itself.
            if (source.readyState === EventSource.CLOSED) {
                clearTimeout(retry);
                retry = setTimeout(connect, 2000);
            }
        };
    }

    window.addEventListener('resize', () => state && layout(state.ports.length));
    setInterval(tickUptime, 1000);
    connect();
})();
