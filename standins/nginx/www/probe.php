<?php
// The start script's look: PHP runs behind the server.
echo 'php-fpm';
