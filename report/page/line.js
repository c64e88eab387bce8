// The line page: the whole view from the report's event stream each time it
// changes; it reconnects by itself and says so while the database cannot be read.
'use strict';

(() => {
    const $ = (id) => document.getElementById(id);
    const kinds = {
        'failure-streak': 'Сбои подряд',
        'silent': 'Станция молчит',
        'mixed-image': 'Другой образ',
        'low-yield': 'Низкий выход',
        'unapproved-image': 'Не одобрен',
    };
    const outcomes = {
        'success': 'успешно',
        'device-errors': 'ошибки прибора',
        'timeout': 'нет ответа',
        'interrupted': 'прервано',
        'no-answer': 'прибор молчал',
        'port-failed': 'порт не открыт',
        'port-gone': 'порт пропал',
    };
    let retry = null;
    let shown = null; // the last view, drawn again when the screen changes size

    const percent = (share) => share === null ? '—' : `${Math.floor(share * 1000) / 10} %`;
    const two = (n) => String(n).padStart(2, '0');
    // A person reads the computer's local time, with its offset named once in the header.
    const clock = (iso) => {
        const at = new Date(iso);
        return `${two(at.getHours())}:${two(at.getMinutes())}:${two(at.getSeconds())}`;
    };
    function offsetName(at) {
        const minutes = -at.getTimezoneOffset();
        if (minutes === 0) return 'UTC';
        const whole = Math.abs(minutes);
        const rest = whole % 60 ? `:${two(whole % 60)}` : '';
        return `UTC${minutes > 0 ? '+' : '-'}${Math.floor(whole / 60)}${rest}`;
    }
    function dayAndTime(iso) {
        const at = new Date(iso);
        return `${two(at.getDate())}.${two(at.getMonth() + 1)}.${at.getFullYear()} ` +
            `${two(at.getHours())}:${two(at.getMinutes())} (${offsetName(at)})`;
    }

    function ago(seconds) {
        const s = Math.max(0, seconds);
        if (s < 60) return `${s} с назад`;
        if (s < 3600) return `${Math.floor(s / 60)} мин назад`;
        return `${Math.floor(s / 3600)} ч ${Math.floor((s % 3600) / 60)} мин назад`;
    }

    function alarmItem(alarm, withStation) {
        const item = document.createElement('li');
        const kind = document.createElement('span');
        kind.className = 'kind';
        kind.textContent = kinds[alarm.kind] || alarm.kind;
        item.dataset.kind = alarm.kind;
        item.title = alarm.reason;
        item.append(kind, `${withStation ? ` · ${alarm.station}` : ''} · ${alarm.reason} · с ${clock(alarm.since)}`);
        return item;
    }

    // A fault is red; a silence alone amber; a station not at work grey.
    function tileState(station) {
        if (station.idle) return 'idle';
        if (station.alarms.some((alarm) => alarm.kind !== 'silent')) return 'alarm';
        return station.alarms.length > 0 ? 'silent' : '';
    }

    function renderTile(tile, station) {
        tile.className = `tile ${tileState(station)}`.trim();
        tile.dataset.station = station.station;
        tile.querySelector('.name').textContent = station.station;
        tile.querySelector('.name').title = station.station;
        const since = ago(station.last.ago_s);
        tile.querySelector('.ago').textContent = station.idle ? `простой · ${since}` : since;
        tile.querySelector('.updated .n').textContent = station.updated;
        tile.querySelector('.failed .n').textContent = station.failed;
        tile.querySelector('.yield').textContent = `с первой ${percent(station.first_pass_yield)}`;
        tile.querySelector('.median').textContent = station.median_s === null ? '' : `медиана ${station.median_s.toFixed(1)} с`;
        tile.querySelector('.images').textContent =
            station.images.map((image) => `${image.title} ${image.sha256}`).join(', ');
        const last = station.last;
        tile.querySelector('.last').textContent =
            `последняя ${clock(last.start)} · ${outcomes[last.outcome] || last.outcome}${last.unit ? ` · ${last.unit}` : ''} · ${last.port}${last.release ? ` · выпуск ${last.release}` : ''}`;
        // Records dated ahead of the view: not taken as the last, but said.
        const future = tile.querySelector('.future');
        future.hidden = !station.future;
        future.textContent = station.future ? 'записи из будущего: часы станции?' : '';
        tile.querySelector('.tile-alarms').replaceChildren(...station.alarms.map((alarm) => alarmItem(alarm, false)));
    }

    // Columns and rows that give the tiles the most room on the screen there is.
    function layout(count) {
        const main = $('tiles');
        const width = main.clientWidth || window.innerWidth;
        const height = main.clientHeight || window.innerHeight;
        let best = { columns: 1, rows: Math.max(count, 1), size: 0 };
        for (let columns = 1; columns <= Math.max(count, 1); columns++) {
            const rows = Math.ceil(count / columns);
            // A tile reads best about half again as wide as it is high.
            const size = Math.min(width / columns, (height / rows) * 1.6);
            if (size > best.size) best = { columns, rows, size };
        }
        main.style.gridTemplateColumns = `repeat(${best.columns}, minmax(0, 1fr))`;
        main.style.gridTemplateRows = `repeat(${best.rows}, minmax(0, 1fr))`;
    }

    const svg = (name, attributes) => {
        const element = document.createElementNS('http://www.w3.org/2000/svg', name);
        for (const [key, value] of Object.entries(attributes)) element.setAttribute(key, value);
        return element;
    };

    // The window's updates per hour as bars, the units as a line over them,
    // the hours in local time below.
    function renderChart(hours) {
        const chart = $('chart');
        const width = Math.max(chart.clientWidth, 1), height = Math.max(chart.clientHeight, 1);
        const picture = svg('svg', { viewBox: `0 0 ${width} ${height}`, role: 'img', 'aria-label': 'Обновлено в час' });
        const axis = 13, top = 2, room = Math.max(height - axis - top, 1);
        const most = Math.max(1, ...hours.map((hour) => Math.max(hour.updated, hour.units)));
        const step = width / Math.max(hours.length, 1);
        const every = Math.max(1, Math.ceil(34 / step)); // an hour's label every so many bars
        const points = [];
        hours.forEach((hour, i) => {
            const high = (room * hour.updated) / most;
            const bar = svg('rect', { class: i === hours.length - 1 ? 'bar now' : 'bar', x: i * step + step * 0.1,
                y: top + room - high, width: Math.max(step * 0.8, 1), height: high });
            bar.append(svg('title', {}));
            bar.firstChild.textContent = `${clock(hour.hour).slice(0, 5)}: обновлено ${hour.updated}, изделий ${hour.units}`;
            picture.append(bar);
            points.push(`${i * step + step / 2},${top + room - (room * hour.units) / most}`);
            if ((hours.length - 1 - i) % every === 0) {
                const label = svg('text', { class: 'axis', x: i * step + step / 2, y: height - 2, 'text-anchor': 'middle' });
                label.textContent = String(new Date(hour.hour).getHours());
                picture.append(label);
            }
        });
        if (points.length > 1) picture.append(svg('polyline', { class: 'units', points: points.join(' ') }));
        const peak = svg('text', { class: 'axis', x: 2, y: 11 });
        peak.textContent = String(most);
        picture.append(peak);
        chart.replaceChildren(picture);
        const now = hours[hours.length - 1];
        $('hour-updated').textContent = now ? now.updated : 0;
        $('hour-units').textContent = now ? now.units : 0;
    }

    function render(view) {
        shown = view;
        const ok = view.source.ok;
        $('offline').textContent = 'Нет связи с базой';
        $('offline').hidden = ok;
        $('offline').title = ok ? '' : view.source.reason;
        document.body.classList.toggle('offline', !ok);
        $('since').textContent = dayAndTime(view.since);
        $('image').textContent = view.image || '—';
        $('updated').textContent = view.updated;
        $('failed').textContent = view.failed;
        $('yield').textContent = percent(view.first_pass_yield);
        $('units').hidden = !view.units;
        $('units-updated').textContent = view.units ? view.units.updated : '';
        $('alarms').hidden = view.alarms.length === 0;
        $('alarms').replaceChildren(...view.alarms.map((alarm) => alarmItem(alarm, true)));
        renderChart(view.per_hour || []);
        const main = $('tiles');
        const template = $('tile').content.firstElementChild;
        while (main.children.length > view.stations.length) main.lastElementChild.remove();
        while (main.children.length < view.stations.length) main.appendChild(template.cloneNode(true));
        layout(view.stations.length);
        view.stations.forEach((station, i) => renderTile(main.children[i], station));
        $('empty').hidden = view.stations.length > 0;
    }

    function unreachable() {
        $('offline').textContent = 'Нет связи с сервером';
        $('offline').hidden = false;
        $('offline').title = '';
        document.body.classList.add('offline');
    }

    function connect() {
        const source = new EventSource('/api/events');
        source.addEventListener('line', (event) => render(JSON.parse(event.data)));
        source.onerror = () => {
            unreachable();
            if (source.readyState === EventSource.CLOSED) {
                clearTimeout(retry);
                retry = setTimeout(connect, 2000);
            }
        };
    }

    window.addEventListener('resize', () => shown && render(shown));
    connect();
})();
