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

    const percent = (share) => share === null ? '—' : `${Math.floor(share * 1000) / 10} %`;
    const time = (iso) => iso.slice(11, 19);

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
        item.append(kind, `${withStation ? ` · ${alarm.station}` : ''} · ${alarm.reason} · с ${time(alarm.since)}`);
        return item;
    }

    function renderTile(tile, station) {
        tile.classList.toggle('alarm', station.alarms.length > 0);
        tile.dataset.station = station.station;
        tile.querySelector('.name').textContent = station.station;
        tile.querySelector('.ago').textContent = ago(station.last.ago_s);
        tile.querySelector('.updated').textContent = `обновлено ${station.updated}`;
        tile.querySelector('.failed').textContent = `сбоев ${station.failed}`;
        tile.querySelector('.yield').textContent = `с первой ${percent(station.first_pass_yield)}`;
        tile.querySelector('.median').textContent = station.median_s === null ? '' : `медиана ${station.median_s.toFixed(1)} с`;
        tile.querySelector('.images').textContent =
            station.images.map((image) => `${image.title} ${image.sha256}`).join(', ');
        const last = station.last;
        tile.querySelector('.last').textContent =
            `последняя ${time(last.start)} · ${outcomes[last.outcome] || last.outcome}${last.unit ? ` · ${last.unit}` : ''} · ${last.port}`;
        // Records dated ahead of the view: not taken as the last, but said.
        const future = tile.querySelector('.future');
        future.hidden = !station.future;
        future.textContent = station.future ? 'записи из будущего: часы станции?' : '';
        tile.querySelector('.tile-alarms').replaceChildren(...station.alarms.map((alarm) => alarmItem(alarm, false)));
    }

    function render(view) {
        const ok = view.source.ok;
        $('offline').textContent = 'Нет связи с базой';
        $('offline').hidden = ok;
        $('offline').title = ok ? '' : view.source.reason;
        document.body.classList.toggle('offline', !ok);
        $('since').textContent = view.since.slice(0, 16).replace('T', ' ');
        $('image').textContent = view.image || '—';
        $('updated').textContent = view.updated;
        $('failed').textContent = view.failed;
        $('yield').textContent = percent(view.first_pass_yield);
        $('units').hidden = !view.units;
        $('units-updated').textContent = view.units ? view.units.updated : '';
        $('alarms').hidden = view.alarms.length === 0;
        $('alarms').replaceChildren(...view.alarms.map((alarm) => alarmItem(alarm, true)));
        const main = $('tiles');
        const template = $('tile').content.firstElementChild;
        while (main.children.length > view.stations.length) main.lastElementChild.remove();
        while (main.children.length < view.stations.length) main.appendChild(template.cloneNode(true));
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

    connect();
})();
